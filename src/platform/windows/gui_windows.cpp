/*
 * Starts the Windows Gui, owns the shell's windows and runs the UI thread's message loop. Startup
 * initializes COM, loads WebView2 and makes the message-only window, in that order, and hands out
 * the Gui once all three succeed. Work from other threads goes into a mutex-guarded queue, and a
 * message to that window makes the loop run it on the UI thread. The list of windows has no lock,
 * so it belongs to the UI thread; when its last entry closes, the loop is told to quit.
 */
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/gui.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "platform/windows/webview_window_windows.hpp"

namespace qova::platform {

namespace {

using windows_backend::WebView2Loader;
using windows_backend::WebView2Window;

// 0x8001, inside the WM_APP range that Windows leaves to applications, so no system message can be
// mistaken for it.
constexpr UINT RUN_POSTED = WM_APP + 1;
constexpr const wchar_t* POST_CLASS = L"QovaPosPostedTasks";

// The UI thread's loop, a message-only window that runs tasks posted from any thread,
// and the shell's windows.
class WindowsGui final : public Gui {
public:
    explicit WindowsGui(WebView2Loader loader) : m_loader(loader) {}
    ~WindowsGui() override {
        // Windows go first, while the message-only window their post callback targets still
        // exists.
        m_windows.clear();
        if (m_poster != nullptr) ::DestroyWindow(m_poster);
    }

    // Must succeed before the first post, which needs m_poster as its target. The window keeps
    // `this` as a raw pointer, so the Gui must stay at one address. A failed class registration
    // shows up as a failed CreateWindowExW.
    Status make_poster() {
        WNDCLASSEXW poster_class{};
        poster_class.cbSize = sizeof poster_class;
        poster_class.lpfnWndProc = poster_proc;
        poster_class.hInstance = ::GetModuleHandleW(nullptr);
        poster_class.lpszClassName = POST_CLASS;
        ::RegisterClassExW(&poster_class);
        m_poster =
            ::CreateWindowExW(0, POST_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, poster_class.hInstance, this);
        if (m_poster == nullptr) return fail("CreateWindowExW: " + windows_backend::last_error_text());
        return {};
    }

    Result<Window*> create_window(WindowSpec spec) override {
        // Both callbacks capture `this`, so the Gui has to outlive the window.
        auto window = WebView2Window::create(
            m_loader, [this](std::function<void()> task) { post(std::move(task)); },
            [this](WebView2Window* closed) { window_closed(closed); }, std::move(spec));
        if (!window) return tl::unexpected(window.error());
        m_windows.push_back(std::move(*window));
        // Stays valid when the vector grows, since only the unique_ptrs move; it dies when the
        // window closes.
        return m_windows.back().get();
    }

    Window* find_window(std::string_view label) override {
        const auto it = std::find_if(m_windows.begin(), m_windows.end(),
                                     [&](const auto& window) { return window->label() == label; });
        return it == m_windows.end() ? nullptr : it->get();
    }

    void run() override {
        MSG message;
        // GetMessageW gives 0 for WM_QUIT and -1 on an error, so a plain truth test would loop on
        // after errors.
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    void post(std::function<void()> task) override {
        {
            // The task is queued before its message is sent, so the handler finds it there.
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        ::PostMessageW(m_poster, RUN_POSTED, 0, 0);
    }

private:
    static LRESULT CALLBACK poster_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // CreateWindowExW's last argument arrives here; messages before this one find no pointer
        // and take the default path.
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<WindowsGui*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message != RUN_POSTED || self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
        self->run_posted();
        return 0;
    }

    // A task that throws ends only itself: nothing may unwind into the system's loop.
    void run_posted() {
        // Taking the whole queue lets tasks run without the lock, so a task may itself call post.
        // After three quick posts, the first message can run all three and the other two find an
        // empty queue.
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks) {
            try {
                task();
            } catch (...) {
            }
        }
    }

    void window_closed(WebView2Window* window) {
        // Erasing destroys the window object, so `window` is dangling afterwards.
        std::erase_if(m_windows, [&](const auto& w) { return w.get() == window; });
        if (m_windows.empty()) ::PostQuitMessage(0);
    }

    WebView2Loader m_loader;
    HWND m_poster = nullptr;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::unique_ptr<WebView2Window>> m_windows;
};

}  // namespace

tl::expected<std::unique_ptr<Gui>, GuiError> Gui::start() {
    // WebView2 runs its objects in a single-threaded apartment: the UI thread's.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE, meaning COM was already initialized on this thread in the same mode, counts as
    // success.
    if (FAILED(com)) {
        return tl::unexpected(GuiError{GuiErrorKind::NoDisplay, windows_backend::error_text(static_cast<DWORD>(com))});
    }
    auto loader = WebView2Loader::load();
    if (!loader) return tl::unexpected(GuiError{GuiErrorKind::NoWebView, loader.error()});
    auto gui = std::make_unique<WindowsGui>(*loader);
    if (auto made = gui->make_poster(); !made) return tl::unexpected(GuiError{GuiErrorKind::NoDisplay, made.error()});
    return std::unique_ptr<Gui>(std::move(gui));
}

void Gui::show_startup_failure(std::string_view title, std::string_view text) {
    const auto wide = [](std::string_view utf8) {
        // The first call only measures. The length is passed explicitly, so the view needs no
        // terminator and none is counted: the two bytes of "é" give a size of 1. Empty text gives
        // 0 and stays empty.
        const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
        if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
        return out;
    };
    ::MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace qova::platform
