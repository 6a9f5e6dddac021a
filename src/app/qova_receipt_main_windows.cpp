// Windows hands `main` the arguments in the system's ANSI code page, which cannot spell
// every file name; `wmain` gets them as typed, and the tool reads them as UTF-8 as on
// Linux.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/receipt_tool_main.hpp"
#include "platform/windows/system_text.hpp"

int wmain(int argc, wchar_t** argv) {
    try {
        std::vector<std::string> arguments;
        for (int i = 0; i < argc; ++i) arguments.push_back(qova::platform::windows_backend::to_utf8(argv[i]));
        std::vector<char*> pointers;
        for (auto& argument : arguments) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        return qova::app::receipt_tool_main(argc, pointers.data());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qova-receipt: %s\n", e.what());
        return 1;
    }
}
