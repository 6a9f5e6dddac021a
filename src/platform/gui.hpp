#pragma once

// The windowing side of the shell: one native window holding the system webview. The
// backend reports facts (the URL a navigation asks for, the origin that sent a page
// request) and asks the callbacks below; it decides nothing itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/command_surface.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace qova::platform {

struct Asset {
    std::string_view mime_type;
    std::span<const std::uint8_t> bytes;
};
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

// A command request as it left a page: the origin is the one the engine reports for
// the frame that sent it.
struct PageRequest {
    std::string command;
    Json args;
    std::string origin;
    std::shared_ptr<bridge::Reply> reply;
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
    // Runs at document start in the main frame of every document.
    std::string main_frame_script;
    std::function<bool(std::string_view url)> allow_navigation;
    std::function<bool(std::string_view url)> allow_new_window;
    std::function<void(std::string_view url, bool succeeded)> download_finished;
    std::function<void(PageRequest request)> on_page_request;
    // Size, position, maximised, visible, decorations and full screen are restored from
    // here when the window is created and saved here when it closes.
    std::filesystem::path window_state_file;
};

class Window {
public:
    virtual ~Window() = default;
    [[nodiscard]] virtual Result<bool> is_fullscreen() = 0;
    [[nodiscard]] virtual Status set_fullscreen(bool fullscreen) = 0;
    virtual void unminimize() = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
};

class Gui {
public:
    virtual ~Gui() = default;

    // Fails with a readable text when there is no display to open.
    [[nodiscard]] static Result<std::unique_ptr<Gui>> start(int& argc, char**& argv);

    [[nodiscard]] virtual Result<Window*> create_window(WindowSpec spec) = 0;
    virtual Window* find_window(std::string_view label) = 0;
    // Runs the event loop until the last window has closed.
    virtual void run() = 0;
    // Runs `task` on the UI thread; callable from any thread.
    virtual void post(std::function<void()> task) = 0;
    // Watches a file descriptor from the UI thread; `on_ready` returns false to stop.
    virtual void watch_fd(int fd, std::function<bool()> on_ready) = 0;
};

}  // namespace qova::platform
