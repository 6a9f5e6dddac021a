#pragma once

// The windowing side of the shell: one native window holding the system webview. The
// backend reports facts (the URL a navigation asks for, the origin that sent a page
// request) and asks the callbacks below; it decides nothing itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qova::platform {

struct Asset {
    std::string_view mime_type;
    std::span<const std::uint8_t> bytes;
};
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

// A command request as it left a page: the page's own text, untouched, the origin the
// engine reports for the frame that sent it, and the label of the window it came from
// (empty when the engine cannot vouch for one, as for a page's popup). `reply` takes the
// reply text, from any thread; only its first call counts.
//
// An engine that reports the address of the sending document rather than its origin
// (WebView2) leaves `origin` and `window_label` empty and gives that address with the
// address of its window's top document instead, and its window's label; the core forms
// the origins.
struct PageRequest {
    std::string text;
    std::string origin;
    std::string window_label;
    std::function<void(std::string reply_text)> reply;
    std::string document_url;
    std::string top_document_url;
};

struct WindowSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct WindowPosition {
    int x = 0;
    int y = 0;
    friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

// What a window looks like between runs. The window applies it when created (no size:
// its default size; no position: centred) and reports it when it closes, with the size
// and position it has when neither maximised nor full screen.
struct WindowState {
    std::optional<WindowSize> size;
    std::optional<WindowPosition> position;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool fullscreen = false;
    friend bool operator==(const WindowState&, const WindowState&) = default;
};

// Why the engine process that showed a window's document is gone.
enum class EngineExit {
    // It crashed or was killed.
    Crashed,
    // The engine or the system ended it for using too much memory.
    OutOfMemory,
    // The shell ended it itself (a hung page's reload).
    EndedByShell,
    // The engine's whole browser process went (WebView2); the window needs a new engine.
    BrowserGone,
};

struct EngineGone {
    EngineExit exit;
    // The address the window showed, as the engine last reported it.
    std::string url;
};

// How a load failed, as the engine says; an HTTP status is no failure here, the
// server's own page shows it.
enum class LoadErrorKind {
    HostNotFound,
    Unreachable,
    Refused,
    Reset,
    Disconnected,
    TimedOut,
    Tls,
    Cancelled,
    Other,
};

struct LoadFailure {
    std::string url;
    LoadErrorKind kind;
    // The engine's own text for the failure.
    std::string detail;
};

struct WindowSpec {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // Embedded files served under `asset_scheme`://`asset_host`/.
    std::string asset_scheme;
    std::string asset_host;
    AssetLookup assets;
    std::string start_url;
    // The window's icon, a PNG.
    std::span<const std::uint8_t> icon_png;
    // Runs at document start in the main frame of every document.
    std::string main_frame_script;
    // The page API for every frame, given the engine's transport script (it defines
    // `post(text)` and calls `receive(text)` with each reply).
    std::function<std::string(std::string_view transport)> page_api_script;
    // Longer request texts (in JavaScript string units) are dropped by the transport
    // unread; the page API itself never sends them.
    std::size_t max_page_request = 0;
    // Navigations of any frame, before the request; `user_gesture`: a person started it.
    std::function<bool(std::string_view url, bool user_gesture)> allow_navigation;
    std::function<bool(std::string_view url, bool user_gesture)> allow_new_window;
    // Whether a window (the main one or a popup) may show a document as its own, asked
    // when its response arrives (or, on an engine that cannot tell then, when it starts
    // and where its redirects ended). `started_from`: the address the navigation began
    // with when redirects led to `url`, else empty. Frames' documents are not asked about.
    std::function<bool(std::string_view url, bool user_gesture, std::string_view started_from)> allow_main_document;
    // Where a download goes, given the file name its server or page suggested.
    std::function<std::filesystem::path(std::string_view suggested_name)> download_destination;
    std::function<void(std::string_view url, bool succeeded)> download_finished;
    std::function<void(PageRequest request)> on_page_request;
    WindowState initial_state;
    std::function<void(const WindowState& state)> closed_with_state;
    // The engine could not be started after the window was made (WebView2 starts it in
    // the background); the window is of no use then. The detail is the engine's text.
    std::function<void(std::string detail)> engine_failed;
    // A page's popup window could not be made; the popup is not shown.
    std::function<void(std::string detail)> popup_failed;
    // The engine's developer tools (inspector, console); never in a build a shop gets.
    bool developer_tools = false;
    // What happens to the main window's document during the day (UI thread): its engine
    // process went, its page stopped or started answering again, and a load of its own
    // document failed. `main_load_failed` answers whether the shell shows something in
    // its place; otherwise the engine does what it does without the shell.
    std::function<void(EngineGone gone)> engine_gone;
    std::function<void(bool responsive)> responsiveness_changed;
    std::function<bool(const LoadFailure& failure)> main_load_failed;
};

class Window {
public:
    virtual ~Window() = default;
    [[nodiscard]] virtual Result<bool> is_fullscreen() = 0;
    [[nodiscard]] virtual Status set_fullscreen(bool fullscreen) = 0;
    virtual void unminimize() = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
    // Focus with the desktop's activation token of the second launch it is for (see
    // SecondLaunch), which may be empty; where the system has no use for one, plain focus.
    virtual void focus(std::string_view activation_token) {
        (void)activation_token;
        focus();
    }
    // Loads the address the window shows again, with a new engine process where the old
    // one is gone. A window without a webview has nothing to load.
    virtual void reload() {}
    // Ends the engine process of a page that does not answer, then loads its address
    // again.
    virtual void end_hung_page() {}
    virtual void load(std::string_view url) { (void)url; }
};

enum class GuiErrorKind {
    // No display to open; the detail names the display, when one was named.
    NoDisplay,
    // The system webview is not installed (or its loader is missing); the detail is the
    // system's text.
    NoWebView,
};

struct GuiError {
    GuiErrorKind kind;
    std::string detail;
};

class Gui {
public:
    virtual ~Gui() = default;

    [[nodiscard]] static tl::expected<std::unique_ptr<Gui>, GuiError> start();

    // Shown when the program cannot start, where the desktop would otherwise show
    // nothing of the diagnostic stream; returns when the person has read it. An edition
    // whose launcher shows the diagnostic stream shows nothing.
    static void show_startup_failure(std::string_view title, std::string_view text);

    [[nodiscard]] virtual Result<Window*> create_window(WindowSpec spec) = 0;
    virtual Window* find_window(std::string_view label) = 0;
    // Runs the event loop until the last window has closed.
    virtual void run() = 0;
    // Runs `task` on the UI thread; callable from any thread.
    virtual void post(std::function<void()> task) = 0;
};

}  // namespace qova::platform
