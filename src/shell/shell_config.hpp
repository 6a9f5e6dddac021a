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

// Where the embedded loader page is served from. An engine that serves it under a scheme
// of the shell's own (WebKitGTK) uses that scheme on one host; an engine that can serve
// embedded files only under http(s) (WebView2) uses a fixed host there, one under
// ".invalid" (RFC 6761), which no resolver answers, so that nothing but the shell can
// ever serve a page from it.
struct AssetOrigin {
    std::string_view scheme;
    std::string_view host;
};
inline constexpr AssetOrigin CUSTOM_SCHEME_ASSETS{"qova", "app"};
inline constexpr AssetOrigin WEB_HOST_ASSETS{"https", "app.qova.invalid"};
inline constexpr AssetOrigin ASSETS = QOVA_WEB_HOST_ASSETS ? WEB_HOST_ASSETS : CUSTOM_SCHEME_ASSETS;
inline constexpr std::string_view LOADER_PAGE_URL =
    QOVA_WEB_HOST_ASSETS ? "https://app.qova.invalid/index.html" : "qova://app/index.html";

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

}  // namespace qova::shell
