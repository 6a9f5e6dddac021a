#pragma once

// The commands the web application can call, in the order of their allow-permissions.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qova::bridge {

// Where a command runs: on the UI thread, taken in the order the requests come and
// answering before the next one is taken (unless its handler is deferred and answers
// later), or on one of the runtime's workers, in no particular order.
enum class CommandMode { UiThread, Worker };

enum class ArgType {
    String,
    OptionalPrinterConfig,  // a PrinterConfig object, null or absent
    PinAccount,
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

struct CommandSpec {
    std::string_view name;
    CommandMode mode;
    std::span<const ArgSpec> args;
};

std::span<const CommandSpec> command_table();

// Exact, case-sensitive lookup; nullptr for any other name.
const CommandSpec* find_command(std::string_view name);

struct Permission {
    std::string identifier;  // "allow-print-raster", "deny-print-raster"
    std::string_view command;
    bool allows;
};

// An allow- and a deny- permission for every command.
std::vector<Permission> permission_manifest();

// The allow-permissions of all commands, in table order.
std::vector<std::string> command_permissions();

}  // namespace qova::bridge
