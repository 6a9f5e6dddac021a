#pragma once

// The application's identity, compiled in. The version resource, app_info, the page
// object and the updater all read these; nothing else spells them out.

#include <string_view>

namespace qova {

inline constexpr std::string_view PRODUCT_NAME = "QOVA POS";
inline constexpr std::string_view APP_VERSION = QOVA_APP_VERSION;
inline constexpr std::string_view APP_IDENTIFIER = "com.qovashop.pos.desktop";
inline constexpr std::string_view APP_DESCRIPTION = "QOVA POS untuk Windows dan macOS";

// The version is the CMake project's. The build's operating system and processor names,
// as the web application sees them, come from the target platform.
inline constexpr std::string_view BUILD_PLATFORM = QOVA_BUILD_PLATFORM;
inline constexpr std::string_view BUILD_ARCH = QOVA_BUILD_ARCH;

}  // namespace qova
