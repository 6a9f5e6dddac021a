#pragma once

// The loader page and its logo, compiled into the program from dist/.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/gui.hpp"

namespace qova::app {

struct EmbeddedAsset {
    std::string_view path;
    std::string_view mime_type;
    std::span<const std::uint8_t> bytes;
};

std::span<const EmbeddedAsset> embedded_assets();

std::optional<platform::Asset> find_embedded_asset(std::string_view path);

}  // namespace qova::app
