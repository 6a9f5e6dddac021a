// The Win32 Gui's message loop: tasks posted from other threads, the end of run() with
// the last window, and find_window, on real Win32 windows under Wine.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/gui_win32.hpp"

namespace {

using namespace qova;
using platform::windows_backend::WindowsGui;

std::unique_ptr<WindowsGui> start_gui() {
    auto gui = WindowsGui::create();
    EXPECT_TRUE(gui.has_value()) << gui.error();
    return gui ? std::move(*gui) : nullptr;
}

// Which poster, which of its tasks, and the thread it ran on.
struct Ran {
    int poster;
    int index;
    DWORD thread;
};

TEST(WindowsGui, TasksPostedFromOtherThreadsRunOnTheUiThreadInTheOrderEachPostedThem) {
    auto gui = start_gui();
    ASSERT_NE(gui, nullptr);
    constexpr int POSTERS = 3;
    constexpr int TASKS = 3000;
    std::vector<Ran> ran;  // touched only on the UI thread
    std::thread coordinator([&] {
        std::vector<std::thread> posters;
        for (int poster = 0; poster < POSTERS; ++poster) {
            posters.emplace_back([&, poster] {
                for (int index = 0; index < TASKS; ++index) {
                    gui->post([&, poster, index] { ran.push_back({poster, index, ::GetCurrentThreadId()}); });
                }
            });
        }
        for (auto& poster : posters) poster.join();
        gui->post([] { ::PostQuitMessage(0); });
    });
    gui->run();
    coordinator.join();

    ASSERT_EQ(ran.size(), static_cast<std::size_t>(POSTERS * TASKS));
    std::vector<int> next(POSTERS, 0);
    for (const auto& task : ran) {
        ASSERT_EQ(task.thread, ::GetCurrentThreadId());
        ASSERT_EQ(task.index, next[static_cast<std::size_t>(task.poster)]++) << "poster " << task.poster;
    }
}

// A task may open a loop of its own (a modal dialog does); the tasks after it run from
// that loop, in order, and one that throws stops neither the loop nor those after it.
TEST(WindowsGui, TasksRunFromAModalLoopInOrderAndAThrowingTaskStopsNothing) {
    auto gui = start_gui();
    ASSERT_NE(gui, nullptr);
    std::vector<std::string> order;
    const HANDLE modal_open = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(modal_open, nullptr);
    bool close_modal = false;
    gui->post([&] {
        order.push_back("modal opens");
        ::SetEvent(modal_open);
        MSG message{};
        while (!close_modal && ::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
        order.push_back("modal closed");
    });
    std::thread poster([&] {
        ::WaitForSingleObject(modal_open, INFINITE);
        gui->post([&] { order.push_back("first"); });
        gui->post([] { throw std::runtime_error("a task failed"); });
        gui->post([&] { order.push_back("second"); });
        gui->post([&] { close_modal = true; });
        gui->post([] { ::PostQuitMessage(0); });
    });
    gui->run();
    poster.join();
    ::CloseHandle(modal_open);
    EXPECT_EQ(order, (std::vector<std::string>{"modal opens", "first", "second", "modal closed"}));
}

// A plain top-level window of the Gui's class, never shown.
class PlainWindow final : public platform::windows_backend::NativeWindow {
public:
    PlainWindow(WindowsGui& gui, std::string label, std::atomic<int>& messages_after_throw)
        : NativeWindow(gui, std::move(label)), m_messages_after_throw(messages_after_throw) {}
    Status create() { return create_native(L"plain", WS_OVERLAPPEDWINDOW, 0, 0, 0, 200, 100); }

    Result<bool> is_fullscreen() override { return false; }
    Status set_fullscreen(bool) override { return {}; }
    void unminimize() override {}
    void show() override {}
    void focus() override {}

    static constexpr UINT THROW = WM_APP + 7;

protected:
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam) override {
        if (message == THROW) throw std::runtime_error("handler failed");
        if (message == WM_CLOSE) ++m_messages_after_throw;
        return NativeWindow::on_message(message, wparam, lparam);
    }

private:
    std::atomic<int>& m_messages_after_throw;
};

TEST(WindowsGui, RunEndsWhenTheLastWindowHasClosed) {
    auto gui = start_gui();
    ASSERT_NE(gui, nullptr);
    std::atomic<int> closes = 0;
    std::vector<HWND> windows;
    for (const char* label : {"main", "other"}) {
        auto window = std::make_unique<PlainWindow>(*gui, label, closes);
        const auto created = window->create();
        ASSERT_TRUE(created.has_value()) << created.error();
        windows.push_back(window->hwnd());
        gui->adopt(std::move(window));
    }
    ASSERT_NE(gui->find_window("main"), nullptr);
    EXPECT_EQ(gui->find_window("mai"), nullptr);

    bool main_gone_while_other_open = false;
    gui->post([&] {
        ::SendMessageW(windows[0], PlainWindow::THROW, 0, 0);
        ::SendMessageW(windows[0], WM_CLOSE, 0, 0);
        // The Gui lets go of a closed window on its next turn, before this task.
        gui->post([&] {
            main_gone_while_other_open = gui->find_window("main") == nullptr && gui->find_window("other") != nullptr;
            ::PostMessageW(windows[1], WM_CLOSE, 0, 0);
        });
    });
    gui->run();  // a test that hangs here has failed
    EXPECT_EQ(closes, 2);
    EXPECT_TRUE(main_gone_while_other_open);
    EXPECT_EQ(gui->find_window("other"), nullptr);
}

}  // namespace
