#include "platform/windows/gui_win32.hpp"

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "common/diagnostic_log.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/webview2_loader.hpp"

namespace qova::platform {

namespace {

constexpr const wchar_t* TASK_CLASS = L"QovaPosTasks";
constexpr UINT RUN_TASK = WM_APP + 1;

// Nothing may unwind into the system's code that called a window procedure; what
// escapes a task or a window's handler is reported here and goes no further.
template <class Function>
bool guarded(const char* where, Function&& function) {
    try {
        function();
        return true;
    } catch (const std::exception& error) {
        diagnostic(std::string(where) + ": " + error.what());
    } catch (...) {
        diagnostic(std::string(where) + ": unknown exception");
    }
    return false;
}

// A class registered by an earlier Gui of this process is still there and still right.
bool register_class(const WNDCLASSEXW& window_class) {
    return ::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

tl::expected<std::unique_ptr<Gui>, GuiError> Gui::start() {
    auto gui = windows_backend::WindowsGui::create();
    if (!gui) return tl::unexpected(GuiError{GuiErrorKind::NoDisplay, gui.error()});
    // The shell's only window is the webview's: without the engine there is nothing to show.
    if (auto engine = windows_backend::WebView2Loader::shared(); !engine) {
        return tl::unexpected(GuiError{GuiErrorKind::NoWebView, engine.error()});
    }
    return std::unique_ptr<Gui>(std::move(*gui));
}

void Gui::show_startup_failure(std::string_view title, std::string_view text) {
    const std::wstring wide_title = windows_backend::to_utf16(title);
    const std::wstring wide_text = windows_backend::to_utf16(text);
    ::MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace qova::platform

namespace qova::platform::windows_backend {

Result<std::unique_ptr<WindowsGui>> WindowsGui::create() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // The webview and the shell's dialogs are COM objects that live in the UI thread's
    // single-threaded apartment.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) {
        return fail("CoInitializeEx: " + windows_backend::error_text(static_cast<DWORD>(com)));
    }
    std::unique_ptr<WindowsGui> gui(new WindowsGui(instance, true));

    WNDCLASSEXW tasks{};
    tasks.cbSize = sizeof tasks;
    tasks.lpfnWndProc = task_procedure;
    tasks.hInstance = instance;
    tasks.lpszClassName = TASK_CLASS;
    WNDCLASSEXW top_level{};
    top_level.cbSize = sizeof top_level;
    top_level.style = CS_HREDRAW | CS_VREDRAW;
    top_level.lpfnWndProc = NativeWindow::window_procedure;
    top_level.hInstance = instance;
    // IDC_ARROW, spelt for the wide function (windows.h is read without UNICODE).
    top_level.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    top_level.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    top_level.lpszClassName = TOP_LEVEL_CLASS;
    if (!register_class(tasks) || !register_class(top_level)) {
        return fail("RegisterClassExW: " + windows_backend::last_error_text());
    }
    // A message-only window: never shown, no display needed, and PostMessageW reaches it
    // from any thread.
    gui->m_task_window = ::CreateWindowExW(0, TASK_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                                           static_cast<LPVOID>(gui.get()));
    if (gui->m_task_window == nullptr) return fail("CreateWindowExW: " + windows_backend::last_error_text());
    return gui;
}

WindowsGui::WindowsGui(HINSTANCE instance, bool com_initialized)
    : m_instance(instance), m_com_initialized(com_initialized) {}

WindowsGui::~WindowsGui() {
    m_windows.clear();
    if (m_task_window != nullptr) {
        ::SetWindowLongPtrW(m_task_window, GWLP_USERDATA, 0);
        ::DestroyWindow(m_task_window);
    }
    if (m_com_initialized) ::CoUninitialize();
}

Result<Window*> WindowsGui::create_window(WindowSpec spec) {
    auto window = make_shell_window(*this, std::move(spec));
    if (!window) return tl::unexpected(window.error());
    return adopt(std::move(*window));
}

NativeWindow* WindowsGui::adopt(std::unique_ptr<NativeWindow> window) {
    m_windows.push_back(std::move(window));
    return m_windows.back().get();
}

Window* WindowsGui::find_window(std::string_view label) {
    const auto it =
        std::find_if(m_windows.begin(), m_windows.end(), [&](const auto& window) { return window->label() == label; });
    return it == m_windows.end() ? nullptr : it->get();
}

void WindowsGui::run() {
    MSG message{};
    // GetMessageW gives 0 for WM_QUIT and -1 when it cannot go on (a bad window handle).
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void WindowsGui::post(std::function<void()> task) {
    if (!task) return;
    std::lock_guard lock(m_tasks_mutex);
    m_tasks.push_back(std::move(task));
    if (m_task_message_pending) return;
    // When the thread's queue is full the message is lost; the next post tries again.
    m_task_message_pending = ::PostMessageW(m_task_window, RUN_TASK, 0, 0) != 0;
}

// One task per message, and the next message sent before the task runs: a task that
// opens a modal loop (a dialog) leaves the tasks after it running from that loop, in
// their order, as they would from run().
void WindowsGui::run_next_task() {
    std::function<void()> task;
    {
        std::lock_guard lock(m_tasks_mutex);
        m_task_message_pending = false;
        if (m_tasks.empty()) return;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
        if (!m_tasks.empty()) m_task_message_pending = ::PostMessageW(m_task_window, RUN_TASK, 0, 0) != 0;
    }
    guarded("task on the UI thread", task);
}

LRESULT CALLBACK WindowsGui::task_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == RUN_TASK) {
        if (auto* gui = reinterpret_cast<WindowsGui*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) gui->run_next_task();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

void WindowsGui::window_destroyed(NativeWindow* window) {
    // The window's object may still be on the stack of the message that destroyed it.
    post([this, window] {
        // A window whose creation failed was never held, and ends nothing.
        if (std::erase_if(m_windows, [&](const auto& held) { return held.get() == window; }) > 0 && m_windows.empty()) {
            ::PostQuitMessage(0);
        }
    });
}

NativeWindow::~NativeWindow() {
    if (m_hwnd != nullptr) {
        // Destroyed with its object: no message may reach the object being destroyed.
        ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        ::DestroyWindow(m_hwnd);
    }
}

Status NativeWindow::create_native(const std::wstring& title, DWORD style, DWORD ex_style, int x, int y, int width,
                                   int height, HWND owner) {
    const HWND hwnd = ::CreateWindowExW(ex_style, WindowsGui::TOP_LEVEL_CLASS, title.c_str(), style, x, y, width,
                                        height, owner, nullptr, m_gui.instance(), static_cast<LPVOID>(this));
    if (hwnd == nullptr) {
        // Without a display, Wine fails here and sets no error code.
        const DWORD code = ::GetLastError();
        return fail(code == ERROR_SUCCESS ? std::string("CreateWindowExW failed without an error code")
                                          : "CreateWindowExW: " + windows_backend::error_text(code));
    }
    return {};
}

LRESULT NativeWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    return ::DefWindowProcW(m_hwnd, message, wparam, lparam);
}

LRESULT CALLBACK NativeWindow::window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* window = static_cast<NativeWindow*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
        window->m_hwnd = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    auto* window = reinterpret_cast<NativeWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    LRESULT result = 0;
    if (!guarded("window message", [&] { result = window->on_message(message, wparam, lparam); })) {
        result = ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        window->m_hwnd = nullptr;
        window->m_gui.window_destroyed(window);
    }
    return result;
}

}  // namespace qova::platform::windows_backend
