#pragma once

// qova-receipt writes UTF-8 (Indonesian text, printer names, paths). A console shows
// bytes in its output code page, which is an OEM one (437, 850) unless set, so for as
// long as the tool runs the console is switched to UTF-8 and then given back what it
// had, also when the technician ends the tool with Ctrl+C. Output into a file or pipe is
// left alone: it gets the same UTF-8 bytes as on Linux.

#include <windows.h>

#include <cstdio>

namespace qova::app {

class Utf8ConsoleOutput {
public:
    Utf8ConsoleOutput() {
        if (!is_console(STD_OUTPUT_HANDLE) && !is_console(STD_ERROR_HANDLE)) return;
        s_previous = ::GetConsoleOutputCP();
        if (s_previous == 0 || s_previous == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) {
            s_previous = 0;
            return;
        }
        ::SetConsoleCtrlHandler(&restore_on_break, TRUE);
    }
    ~Utf8ConsoleOutput() {
        if (s_previous == 0) return;
        ::SetConsoleCtrlHandler(&restore_on_break, FALSE);
        // What is still buffered is shown in the code page it was written for.
        std::fflush(nullptr);
        restore();
    }
    Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
    Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

private:
    static bool is_console(DWORD which) {
        DWORD mode = 0;
        return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
    }
    static void restore() {
        if (s_previous != 0) ::SetConsoleOutputCP(s_previous);
    }
    // Runs on a thread of its own; the process ends right after it returns FALSE.
    static BOOL WINAPI restore_on_break(DWORD) {
        restore();
        return FALSE;
    }

    static inline UINT s_previous = 0;
};

// "/?" is how Windows programs are asked for their usage.
inline bool is_windows_help_switch(const wchar_t* argument) {
    return argument[0] == L'/' && argument[1] == L'?' && argument[2] == L'\0';
}

}  // namespace qova::app
