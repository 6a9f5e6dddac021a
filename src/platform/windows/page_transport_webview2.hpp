#pragma once

// How page requests travel on WebView2: the page API posts each request text with
// `window.chrome.webview.postMessage`, and the shell posts each reply text back to the
// document (or frame) that sent it. Who sent a request is what the engine reports with
// it, never anything the page writes.

#include <string_view>

namespace qova::platform::windows_backend {

inline constexpr std::string_view PAGE_TRANSPORT_SCRIPT = R"JS(function post(text) {
    var webview = window.chrome && window.chrome.webview;
    if (!webview) return false;
    webview.postMessage(text);
    return true;
  }
  if (window.chrome && window.chrome.webview) {
    window.chrome.webview.addEventListener("message", function (event) {
      if (typeof event.data === "string") receive(event.data);
    });
  })JS";

// The engine runs document-created scripts in frames too; the shell's page script is
// for each window's own document only. Nothing of the page has run yet when this test
// runs, and `window.top` cannot be redefined by a page.
inline constexpr std::string_view MAIN_FRAME_GUARD_OPEN = "if (window === window.top) {\n";
inline constexpr std::string_view MAIN_FRAME_GUARD_CLOSE = "\n}\n";

}  // namespace qova::platform::windows_backend
