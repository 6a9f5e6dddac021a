#pragma once

// The application's identity, compiled in. The version resource, app_info, the page
// object and the updater all read these; nothing else spells them out.

#include <string_view>

namespace qova {

inline constexpr std::string_view PRODUCT_NAME = "QOVA POS";
inline constexpr std::string_view APP_VERSION = QOVA_APP_VERSION;
inline constexpr std::string_view APP_IDENTIFIER = "com.qovashop.pos.desktop";
// Each edition names its own system (the desktop entry, the package).
inline constexpr std::string_view APP_DESCRIPTION = QOVA_APP_DESCRIPTION;
// The system's credential store by the name its users know it by.
inline constexpr std::string_view CREDENTIAL_STORE_NAME = QOVA_CREDENTIAL_STORE_NAME;

// The version is the CMake project's. The build's operating system and processor names,
// as the web application sees them, come from the target platform.
inline constexpr std::string_view BUILD_PLATFORM = QOVA_BUILD_PLATFORM;
inline constexpr std::string_view BUILD_ARCH = QOVA_BUILD_ARCH;

}  // namespace qova
