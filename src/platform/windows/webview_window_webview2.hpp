#pragma once

// The shell's window on Windows: a Win32 top-level window holding a WebView2 controller.
// It reports what the engine tells (addresses, the sending document, gestures) to the
// callbacks of its WindowSpec and applies their answers; it decides nothing itself.

#include <WebView2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/gui.hpp"
#include "platform/windows/com_ptr.hpp"
#include "platform/windows/gui_win32.hpp"
#include "platform/windows/webview2_loader.hpp"

namespace qova::platform::windows_backend {

class WebView2Window final : public NativeWindow {
public:
    using Post = std::function<void(std::function<void()>)>;

    [[nodiscard]] static Result<std::unique_ptr<WebView2Window>> create(WindowsGui& gui, const WebView2Loader& loader,
                                                                        WindowSpec spec);
    ~WebView2Window() override;

    Result<bool> is_fullscreen() override { return m_fullscreen.has_value(); }
    Status set_fullscreen(bool fullscreen) override;
    void unminimize() override;
    void show() override;
    void focus() override;
    void reload() override;
    void end_hung_page() override;
    void load(std::string_view url) override;

protected:
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    WebView2Window(WindowsGui& gui, WindowSpec spec);

    // Placement and full screen: window_state_win32.cpp.
    int physical(int logical) const;
    int logical(int physical) const;
    SIZE frame_size(LONG_PTR style) const;
    void apply_initial_state();
    WindowState current_state() const;

    void engine_failed(const char* step, HRESULT result);
    void engine_failed(const std::string& detail);

    void on_environment(HRESULT result, ICoreWebView2Environment* environment);
    void on_controller(HRESULT result, ICoreWebView2Controller* controller);
    [[nodiscard]] Status add_handlers();
    void on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
    void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool main_frame);
    void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    void on_download(ICoreWebView2DownloadStartingEventArgs* args);
    void on_frame_created(ICoreWebView2FrameCreatedEventArgs* args);
    void on_page_message(ICoreWebView2WebMessageReceivedEventArgs* args, IUnknown* reply_target);

    // What happens to the engine during the day.
    [[nodiscard]] Status add_recovery_handlers();
    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    void probe_responsiveness();
    void reload_failed_frames(ICoreWebView2ProcessFailedEventArgs* args);
    std::string showing() const;
    // A new controller (and, when the browser process went, a new environment) in this
    // window, opening `url`.
    void restart_engine(bool new_environment, std::string url);

    Post m_post;
    WindowSpec m_spec;
    double m_scale = 1.0;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_webview;
    // While full screen: the style and placement to return to.
    struct Windowed {
        LONG_PTR style;
        WINDOWPLACEMENT placement;
    };
    std::optional<Windowed> m_fullscreen;
    bool m_engine_failed = false;
    const WebView2Loader* m_loader = nullptr;
    // Main-frame navigations under way, by the engine's id, and the address the window
    // last showed.
    std::map<std::uint64_t, std::string> m_navigations;
    std::string m_shown;
    // Where a restarted engine starts instead of the loader page.
    std::string m_restart_url;
    bool m_browser_gone = false;
    // A script run to learn whether a page that did not answer answers again; one at a
    // time, and one sent to an engine since replaced counts for nothing.
    bool m_probe_pending = false;
    std::uint64_t m_engine_generation = 0;
    // Whether the object is still there when the engine answers late.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace qova::platform::windows_backend
