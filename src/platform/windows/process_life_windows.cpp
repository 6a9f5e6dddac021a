#include <windows.h>

#include <cstdio>

#include "platform/process_life.hpp"
#include "platform/windows/webview2_loader.hpp"

namespace qova::platform {

void use_parent_console() {
    // A stream redirected by whoever started the program is kept.
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (std::freopen("CONOUT$", "w", stderr) != nullptr) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void restart_after_crash() {
    // No arguments: a sign-in link the crashed run was started with is not replayed.
    ::RegisterApplicationRestart(nullptr, 0);
}

std::string engine_description() {
    const auto loader = windows_backend::WebView2Loader::shared();
    if (!loader) return "WebView2";
    return "WebView2 " + (*loader)->runtime_version();
}

}  // namespace qova::platform
