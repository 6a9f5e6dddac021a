// Message dialogs on Windows: a task dialog, which takes the buttons' own labels. It
// needs common controls 6, which the programs' manifest asks for; it is looked up at
// run time, so that a program without the manifest still starts and only gets no
// answer.

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>

#include "platform/gui.hpp"
#include "platform/updater_io.hpp"
#include "platform/windows/gui_win32.hpp"
#include "platform/windows/system_text.hpp"

namespace qova::platform {

namespace {

using windows_backend::to_utf16;

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

constexpr int FIRST_BUTTON = 100;
constexpr int SECOND_BUTTON = 101;

TaskDialogIndirectFunction find_task_dialog() {
    HMODULE module = ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<TaskDialogIndirectFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module, "TaskDialogIndirect")));
}

// Owned by the main window, the dialog comes up in front of it, stays there and keeps
// it from taking input until answered. No window of that label: no owner.
HWND owner_for(Gui& gui, const std::string& label) {
    const auto* window = dynamic_cast<const windows_backend::NativeWindow*>(gui.find_window(label));
    return window != nullptr ? window->hwnd() : nullptr;
}

// Lets the closer end the dialog while it is up: a click on its cancel button, posted
// from whichever thread closes it.
HRESULT CALLBACK on_dialog_event(HWND dialog, UINT event, WPARAM, LPARAM, LONG_PTR data) {
    auto* closer = reinterpret_cast<DialogCloser*>(data);
    if (closer == nullptr) return S_OK;
    if (event == TDN_CREATED) {
        closer->set_action([dialog] { ::PostMessageW(dialog, TDM_CLICK_BUTTON, IDCANCEL, 0); });
    } else if (event == TDN_DESTROYED) {
        closer->set_action(nullptr);
    }
    return S_OK;
}

class TaskDialogs final : public MessageDialogs {
public:
    TaskDialogs(Gui& gui, std::string parent_label) : m_gui(gui), m_parent_label(std::move(parent_label)) {}

    DialogAnswer ask(const std::string& title, const std::string& message, const std::string& first_label,
                     const std::optional<std::string>& second_label) override {
        return ask_closable(title, message, first_label, second_label, nullptr);
    }

    DialogAnswer ask_closable(const std::string& title, const std::string& message, const std::string& first_label,
                              const std::optional<std::string>& second_label,
                              const std::shared_ptr<DialogCloser>& closer) override {
        if (closer && closer->closed()) return DialogAnswer::NoAnswer;
        static const TaskDialogIndirectFunction task_dialog = find_task_dialog();
        if (task_dialog == nullptr) return DialogAnswer::NoAnswer;
        const std::wstring wide_title = to_utf16(title);
        const std::wstring wide_message = to_utf16(message);
        const std::wstring wide_first = to_utf16(first_label);
        const std::wstring wide_second = second_label ? to_utf16(*second_label) : std::wstring();
        const TASKDIALOG_BUTTON buttons[] = {{FIRST_BUTTON, wide_first.c_str()}, {SECOND_BUTTON, wide_second.c_str()}};

        TASKDIALOGCONFIG config = {};
        config.cbSize = sizeof config;
        config.hwndParent = owner_for(m_gui, m_parent_label);
        // Esc, Alt+F4 and the close box end the dialog with IDCANCEL, also with a single
        // button.
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT |
                         (config.hwndParent != nullptr ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
        config.pszWindowTitle = wide_title.c_str();
        config.pszMainIcon = TD_INFORMATION_ICON;
        config.pszContent = wide_message.c_str();
        config.cButtons = second_label ? 2 : 1;
        config.pButtons = buttons;
        config.nDefaultButton = FIRST_BUTTON;
        config.pfCallback = on_dialog_event;
        config.lpCallbackData = reinterpret_cast<LONG_PTR>(closer.get());

        int chosen = 0;
        // Runs its own message loop on this thread until the dialog ends.
        if (FAILED(task_dialog(&config, &chosen, nullptr, nullptr))) return DialogAnswer::NoAnswer;
        switch (chosen) {
            case FIRST_BUTTON:
                return DialogAnswer::FirstButton;
            case SECOND_BUTTON:
                return DialogAnswer::SecondButton;
            case IDCANCEL:
                return DialogAnswer::Dismissed;
            default:
                return DialogAnswer::NoAnswer;
        }
    }

private:
    Gui& m_gui;
    std::string m_parent_label;
};

}  // namespace

std::unique_ptr<MessageDialogs> make_message_dialogs(Gui& gui, std::string parent_label) {
    return std::make_unique<TaskDialogs>(gui, std::move(parent_label));
}

}  // namespace qova::platform
