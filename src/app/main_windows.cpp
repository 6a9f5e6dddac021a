#include "app/run.hpp"
#include "app/utf8_arguments_windows.hpp"

// A sign-in link arrives as an argument and may hold any character.
int wmain(int argc, wchar_t** argv) { return qova::app::with_utf8_arguments(argc, argv, qova::app::run); }
