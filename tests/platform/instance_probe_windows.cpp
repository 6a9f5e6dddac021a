// The probe's running instance on Windows: the Win32 Gui's message loop, as in the shell.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <thread>

#include "common/json.hpp"
#include "instance_probe.hpp"
#include "platform/windows/gui_win32.hpp"
#include "platform/windows/system_text.hpp"

namespace qova::probe {

// main's argv is in the ANSI code page; the command line itself is UTF-16.
std::vector<std::string> arguments(int, char**) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide != nullptr && i < count; ++i) args.push_back(platform::windows_backend::to_utf8(wide[i]));
    if (wide != nullptr) ::LocalFree(wide);
    return args;
}

bool prepare(const std::string&, const std::vector<std::string>&) { return true; }

void wait_for_input_end() {
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, stdin) != nullptr) {
    }
}

int serve(platform::SingleInstance& instance, const std::string& mode) {
    auto gui = platform::windows_backend::WindowsGui::create();
    if (!gui) {
        say("failed " + gui.error());
        return 1;
    }
    instance.listen(**gui,
                    [](platform::SecondLaunch received) { say("args " + Json(received.args).dump(-1, ' ', true)); });
    say("serving");
    if (mode == "frozen") {
        wait_for_input_end();
        return 0;
    }
    std::thread input([&] {
        wait_for_input_end();
        (*gui)->post([] { ::PostQuitMessage(0); });
    });
    (*gui)->run();
    input.join();
    return 0;
}

}  // namespace qova::probe
