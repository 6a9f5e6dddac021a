#pragma once

// The Win32 side of the Gui: the UI thread's message loop, a message-only window that
// runs tasks posted from any thread, and the top-level windows. A window file (the
// webview window) derives from NativeWindow and is made by make_shell_window.

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui.hpp"

namespace qova::platform::windows_backend {

class WindowsGui;

// A top-level window of the Windows Gui. The Gui's window procedure hands each of its
// messages to on_message and catches whatever that throws.
class NativeWindow : public Window {
public:
    NativeWindow(WindowsGui& gui, std::string label) : m_gui(gui), m_label(std::move(label)) {}
    ~NativeWindow() override;
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    const std::string& label() const { return m_label; }
    // Null before create_native and after the native window is destroyed.
    HWND hwnd() const { return m_hwnd; }

protected:
    // Creates the native window of the Gui's top-level class; messages reach on_message
    // from WM_NCCREATE on. The error is the system's text.
    // `owner`: the window this one closes with, if any.
    [[nodiscard]] Status create_native(const std::wstring& title, DWORD style, DWORD ex_style, int x, int y, int width,
                                       int height, HWND owner = nullptr);
    // Anything not handled goes to DefWindowProcW. Closing the window (WM_CLOSE by
    // default) destroys it; the Gui then lets go of this object.
    virtual LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
    WindowsGui& gui() { return m_gui; }

private:
    friend class WindowsGui;
    static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    WindowsGui& m_gui;
    std::string m_label;
    HWND m_hwnd = nullptr;
};

// The window `spec` describes, made by the window file that knows how.
[[nodiscard]] Result<std::unique_ptr<NativeWindow>> make_shell_window(WindowsGui& gui, WindowSpec spec);

// The UI thread is the thread that started the Gui: run() and every window call belong
// to it; post() may come from anywhere.
class WindowsGui final : public Gui {
public:
    static constexpr const wchar_t* TOP_LEVEL_CLASS = L"QovaPosWindow";

    [[nodiscard]] static Result<std::unique_ptr<WindowsGui>> create();
    ~WindowsGui() override;
    WindowsGui(const WindowsGui&) = delete;
    WindowsGui& operator=(const WindowsGui&) = delete;

    Result<Window*> create_window(WindowSpec spec) override;
    Window* find_window(std::string_view label) override;
    // Runs the message loop until the last window has closed or the thread is asked to
    // quit (WM_QUIT).
    void run() override;
    void post(std::function<void()> task) override;

    HINSTANCE instance() const { return m_instance; }
    // Holds a window made on this Gui until its native window is destroyed.
    NativeWindow* adopt(std::unique_ptr<NativeWindow> window);

private:
    friend class NativeWindow;
    WindowsGui(HINSTANCE instance, bool com_initialized);
    static LRESULT CALLBACK task_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void run_next_task();
    void window_destroyed(NativeWindow* window);

    HINSTANCE m_instance;
    bool m_com_initialized;
    HWND m_task_window = nullptr;
    std::mutex m_tasks_mutex;
    std::deque<std::function<void()>> m_tasks;
    // A task message is on its way to the task window: further posts need not send one.
    bool m_task_message_pending = false;
    std::vector<std::unique_ptr<NativeWindow>> m_windows;
};

}  // namespace qova::platform::windows_backend
