#pragma once

// WHATWG URL: application/x-www-form-urlencoded parsing and serialising.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qova::url {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Never fails: bad escapes stay literal and bad UTF-8 becomes U+FFFD.
QueryPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const QueryPairs& pairs);

}  // namespace qova::url
