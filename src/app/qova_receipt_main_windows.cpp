#include <cstdio>
#include <exception>

#include "app/receipt_tool_main.hpp"
#include "app/utf8_arguments_windows.hpp"

int wmain(int argc, wchar_t** argv) {
    try {
        return qova::app::with_utf8_arguments(argc, argv, qova::app::receipt_tool_main);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qova-receipt: %s\n", e.what());
        return 1;
    }
}
