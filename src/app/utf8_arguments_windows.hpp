#pragma once

// Windows hands `main` the arguments in the system's ANSI code page, which cannot spell
// every file name or link; `wmain` gets them as typed, and the programs read them as
// UTF-8 as on Linux.

#include <string>
#include <vector>

#include "platform/windows/system_text.hpp"

namespace qova::app {

template <class Main>
int with_utf8_arguments(int argc, wchar_t** argv, Main main) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments.push_back(platform::windows_backend::to_utf8(argv[i]));
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return main(argc, pointers.data());
}

}  // namespace qova::app
