#pragma once

// qova-receipt's command line: the words given, sorted into a command, its options and
// its file names, and the printer settings they name.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/app_data_dir.hpp"
#include "print/printer_config.hpp"

namespace qova::app::receipt_tool {

struct Command {
    // "help" and "version" stand for -h/--help and --version.
    std::string name;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
};

// `args` without the program's own name.
[[nodiscard]] Result<Command> parse_command(const std::vector<std::string>& args);

[[nodiscard]] Result<std::string> required(const Command& command, const std::string& option, std::string_view what);

// --paper, 80 when not given.
[[nodiscard]] Result<std::uint8_t> paper_of(const Command& command);

// The printer the command names with --kind and --target, or, when it names none, the
// shop's saved settings (the "Printer" menu's printer.json); the other options given
// replace what was saved. Checked by the same rules as the "Printer" menu.
[[nodiscard]] Result<print::PrinterConfig> config_of(const Command& command, const DataDirResolver& data_dir);

}  // namespace qova::app::receipt_tool
