#pragma once

// What the shell's webviews allow of the browser WebView2 is built on. A webview starts
// with the browser's own defaults (developer tools, browser shortcut keys, context menus
// that navigate or inspect, zoom, swipe navigation, autofill); a till needs none of them,
// and the developer tools would open a console on the cashier's page with every command
// it is granted.

#include <WebView2.h>

#include "common/result.hpp"

namespace qova::platform::windows_backend {

// Applies the shell's settings to a new webview, before its first document. Settings
// of interfaces an older runtime lacks are left as they are, except those the bridge or
// the page's safety rests on, whose failure is the error.
[[nodiscard]] Status apply_browser_settings(ICoreWebView2* webview, bool developer_tools);

// Leaves only the editing items (cut, copy, paste, select all) in a context menu the
// engine is about to show; when none is left, no menu shows.
void reduce_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args);

// The environment's options: the runtime's own texts (error pages, dialogs, menus) in
// Indonesian, like the shell's. The new object has one reference, the caller's.
ICoreWebView2EnvironmentOptions* make_environment_options();

}  // namespace qova::platform::windows_backend
