/*
 * Wraps the tool for Windows: console output in UTF-8, each "/?" turned into --help, and the
 * arguments converted to UTF-8.
 */
#include <cstdio>
#include <exception>
#include <vector>

#include "app/console_output_windows.hpp"
#include "app/receipt_tool_main.hpp"
#include "app/utf8_arguments_windows.hpp"

int wmain(int argc, wchar_t** argv) {
    try {
        const qova::app::Utf8ConsoleOutput console;
        std::vector<wchar_t*> arguments(argv, argv + argc);
        // Declared outside the loop, since with_utf8_arguments still reads the replaced pointers.
        wchar_t help[] = L"--help";
        for (auto& argument : arguments) {
            if (qova::app::is_windows_help_switch(argument)) argument = help;
        }
        return qova::app::with_utf8_arguments(argc, arguments.data(), qova::app::receipt_tool_main);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qova-receipt: %s\n", e.what());
        return 1;
    }
}
