// Prints the scripts the shell puts into pages, as JSON, for the script tests that run
// them in a JavaScript engine.

#include <iostream>

#include "bridge/page_protocol.hpp"
#include "common/json.hpp"
#include "platform/windows/page_transport_webview2.hpp"
#include "shell/page_scripts.hpp"

int main() {
    using namespace qova;
    const Json scripts = {
        {"bridge", shell::bridge_script(shell::desktop_object_json("https://qovashop.id"))},
        {"api", bridge::page_api_script("function post(text) { window.__posted.push(text); }")},
        // The WebView2 transport is plain script: it runs here as in a frame of that engine.
        {"api_webview2", bridge::page_api_script(platform::windows_backend::PAGE_TRANSPORT_SCRIPT)},
    };
    std::cout << scripts.dump() << "\n";
    return 0;
}
