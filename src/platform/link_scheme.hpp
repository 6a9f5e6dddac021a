#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace qova::platform {

// Makes the running executable the current user's handler for `scheme:` links. Done
// at every start, so a lost registration heals itself.
[[nodiscard]] Status register_link_scheme(std::string_view scheme, std::string_view identifier,
                                          std::string_view product_name);

}  // namespace qova::platform
