#pragma once

#include <string>
#include <string_view>

namespace qova {

// Removes leading and trailing Unicode white space (the White_Space property) from
// UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// Puts `with` in place of every `placeholder` in a script template; text put in is
// never searched again.
void fill_placeholder(std::string& text, std::string_view placeholder, std::string_view with);

}  // namespace qova
