// Shows one update dialog the way the shell does (asked from a thread that is not the UI
// thread) and prints how it ended, and whether it stayed with the main window, for
// message_dialogs_windows_test.sh to compare with the keys it pressed.
//
// Usage: dialog_probe TITLE FIRST_LABEL [SECOND_LABEL] [--owned]

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/gui.hpp"
#include "platform/updater_io.hpp"
#include "platform/windows/gui_win32.hpp"

namespace {

using namespace qova;

// The main window as the shell has it: a top-level window of the Windows Gui.
class MainWindow final : public platform::windows_backend::NativeWindow {
public:
    explicit MainWindow(platform::windows_backend::WindowsGui& gui) : NativeWindow(gui, "main") {}
    Status create() { return create_native(L"QOVA POS probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 0, 640, 480); }
    Result<bool> is_fullscreen() override { return false; }
    Status set_fullscreen(bool) override { return {}; }
    void unminimize() override {}
    void show() override {}
    void focus() override {}
};

const char* answer_name(platform::DialogAnswer answer) {
    switch (answer) {
        case platform::DialogAnswer::FirstButton:
            return "FirstButton";
        case platform::DialogAnswer::SecondButton:
            return "SecondButton";
        case platform::DialogAnswer::Dismissed:
            return "Dismissed";
        case platform::DialogAnswer::NoAnswer:
            break;
    }
    return "NoAnswer";
}

}  // namespace

int main(int argc, char** argv) {
    bool owned = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--owned") == 0) {
            owned = true;
        } else {
            args.emplace_back(argv[i]);
        }
    }
    if (args.size() < 2) return 2;
    const std::string title = args[0];
    const std::optional<std::string> second = args.size() > 2 ? std::optional(args[2]) : std::nullopt;

    auto gui = platform::windows_backend::WindowsGui::create();
    if (!gui) return 1;
    HWND main_window = nullptr;
    if (owned) {
        auto window = std::make_unique<MainWindow>(**gui);
        if (!window->create()) return 1;
        main_window = window->hwnd();
        (*gui)->adopt(std::move(window));
    }
    auto dialogs = platform::make_message_dialogs(**gui, "main");

    std::atomic<bool> done = false;
    platform::DialogAnswer answer = platform::DialogAnswer::NoAnswer;
    std::thread asker([&] {
        answer = dialogs->ask(title, "Pesan uji", args[1], second);
        done = true;
    });
    // The UI thread keeps its window answering while the dialog is up, and notes who
    // owns the dialog.
    const std::wstring wide_title(title.begin(), title.end());
    HWND owner = nullptr;
    while (!done) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (HWND dialog = ::FindWindowW(nullptr, wide_title.c_str())) owner = ::GetWindow(dialog, GW_OWNER);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    asker.join();
    std::printf("%s %s\n", answer_name(answer), owner != nullptr && owner == main_window ? "owned" : "ownerless");
    return 0;
}
