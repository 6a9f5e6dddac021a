#pragma once

// The production web origin and the fixed values the shell compares against. The
// origin is compiled in; a test build compiles in a loopback origin instead, and
// nothing at run time can change it.

#include <array>
#include <string_view>

namespace qova::shell {

inline constexpr std::string_view PROD_URL = QOVA_PROD_URL;

// Hosts whose https pages may load inside the window (without any command rights):
// Google sign-in, Google, Google Maps, YouTube and its no-cookie embedding host.
inline constexpr std::array<std::string_view, 5> ALLOWED_HOSTS = {
    "accounts.google.com", "www.google.com", "maps.google.com", "www.youtube.com", "www.youtube-nocookie.com",
};

// Where the embedded loader page is served from.
inline constexpr std::string_view ASSET_SCHEME = "qova";
inline constexpr std::string_view ASSET_HOST = "app";
inline constexpr std::string_view LOADER_PAGE_URL = "qova://app/index.html";

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

}  // namespace qova::shell
