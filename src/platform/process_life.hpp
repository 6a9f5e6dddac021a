#pragma once

// What the running program asks of the system about itself, beyond its window.

#include <string>

namespace qova::platform {

// A window program started from a console writes its diagnostic lines there too (Windows
// gives such a program no error stream of its own); elsewhere, and where the error
// stream already goes somewhere, nothing changes.
void use_parent_console();

// Asks the system to start the program again after a crash or a hang (Windows Restart
// Manager); nothing where the system has no such service.
void restart_after_crash();

// The web engine and its version, for the log's start line, as "WebKitGTK 2.50.1" or
// "WebView2 131.0.2903.70"; the engine's name alone where its version cannot be read.
std::string engine_description();

}  // namespace qova::platform
