#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.hpp"

namespace qova::platform {

// How the program shows itself where the system lists handlers.
struct AppEntry {
    std::string_view identifier;
    std::string_view product_name;
    std::string_view description;
    std::span<const std::uint8_t> icon_png;  // 256x256
};

// Makes the running executable the current user's handler for `scheme:` links. Done
// at every start, so a lost registration heals itself.
[[nodiscard]] Status register_link_scheme(std::string_view scheme, const AppEntry& app);

}  // namespace qova::platform
