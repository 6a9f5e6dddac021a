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
#include <string_view>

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

    // The shop's own full screen (F11, or the state the window closed in), whatever a page
    // element does; only that is saved.
    Result<bool> is_fullscreen() override { return m_shop_fullscreen; }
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
    // A page's popup waiting for its webview; the engine holds the page's request until
    // the deferral completes.
    struct PopupRequest {
        ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args;
        ComPtr<ICoreWebView2Deferral> deferral;
    };
    // The navigation of the window's own document under way: where it started, where its
    // redirects have led so far, and whether a person started it.
    struct Chain {
        UINT64 id;
        std::string start;
        std::string end;
        bool gesture;
    };

    WebView2Window(WindowsGui& gui, WindowSpec spec);
    [[nodiscard]] Status create_native_window(HWND owner);

    // Placement, scale and full screen: window_state_win32.cpp.
    int physical(int logical) const;
    int logical(int physical) const;
    SIZE frame_size(LONG_PTR style) const;
    RECT initial_placement(DWORD style);
    void apply_initial_state(const RECT& normal);
    WindowState current_state() const;
    void dpi_changed(UINT dpi, const RECT& suggested);
    void set_element_fullscreen(bool contains);
    [[nodiscard]] Status fill_screen(bool fullscreen);
    void fit_webview();

    void engine_failed(const char* step, HRESULT result);
    void engine_failed(const std::string& detail);

    void on_environment(HRESULT result, ICoreWebView2Environment* environment);
    void on_controller(HRESULT result, ICoreWebView2Controller* controller);
    void engine_ready();
    [[nodiscard]] Status add_handlers();
    [[nodiscard]] Status add_resource_filter();
    void open_popup(ICoreWebView2NewWindowRequestedEventArgs* args);
    void give_up_popup();
    void on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
    void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool main_frame);
    void on_content_loading(ICoreWebView2ContentLoadingEventArgs* args);
    void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    void on_download(ICoreWebView2DownloadStartingEventArgs* args);
    void follow_frame(ICoreWebView2FrameCreatedEventArgs* args);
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
    // The DPI the window is drawn at: logical sizes are 96 per inch.
    UINT m_dpi = 96;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_webview;
    // While full screen: the style and placement to return to.
    struct Windowed {
        LONG_PTR style;
        WINDOWPLACEMENT placement;
    };
    std::optional<Windowed> m_fullscreen;
    // Why the screen is filled: the shop chose it, a page element asked. Either fills it.
    bool m_shop_fullscreen = false;
    bool m_element_fullscreen = false;
    bool m_engine_failed = false;
    int m_scripts_pending = 0;
    std::optional<PopupRequest> m_popup;
    std::optional<Chain> m_chain;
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
    // Whether the window is still there, and open, when the engine answers late.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace qova::platform::windows_backend
