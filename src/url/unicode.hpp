#pragma once

// UTF-8 as the WHATWG Encoding Standard treats it: decoding never fails, every
// malformed sequence becomes U+FFFD (one per maximal subpart).

#include <string>
#include <string_view>

namespace qova::url {

std::u32string utf8_decode(std::string_view bytes);
void utf8_append(std::string& out, char32_t code_point);
std::string utf8_encode(std::u32string_view code_points);

}  // namespace qova::url
