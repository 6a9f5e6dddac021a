#pragma once

#include <string_view>

namespace qova {

// Removes leading and trailing Unicode white space (the White_Space property) from
// UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace qova
