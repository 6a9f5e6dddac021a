/*
 * Turns the words of the command line into a Command and, when a printer is needed, into a checked
 * PrinterConfig. parse_command sorts the words by the three sets below without judging their
 * values; paper_of and config_of read those values later, so a bad number shows up only once a
 * command uses it. Errors travel back as a Result, and the first one ends the work.
 */
#include "app/receipt_tool_command_line.hpp"

#include <charconv>

#include "app/receipt_tool_messages.hpp"
#include "print/messages.hpp"
#include "print/printer_settings.hpp"

namespace qova::app::receipt_tool {

namespace {

namespace msg = receipt_tool_messages;
using print::PrinterConfig;

// An option has to stand in one of these two sets or parse_command rejects it; standing in this
// one also makes it consume the next word.
const std::set<std::string> VALUE_OPTIONS = {"--paper", "-o", "--kind", "--target", "--copies", "--baud"};
const std::set<std::string> FLAG_OPTIONS = {"--no-cut", "--drawer"};
const std::set<std::string> COMMANDS = {"encode", "preview", "print", "drawer", "list", "status", "test-page"};

// An absent option gives an empty optional, not an error. The whole text has to be a number that
// fits: "2x" stops before the end, while "", an overflowing value and, for the unsigned types used
// here, "-1" fail in from_chars.
template <class Int>
Result<std::optional<Int>> number(const Command& command, const std::string& option) {
    const auto it = command.values.find(option);
    if (it == command.values.end()) return std::optional<Int>();
    Int value{};
    const auto& text = it->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return fail(msg::bad_number(option));
    return std::optional<Int>(value);
}

Result<PrinterConfig> named_printer(const Command& command) {
    auto kind = required(command, "--kind", msg::PRINTER_KIND);
    if (!kind) return tl::unexpected(kind.error());
    auto target = required(command, "--target", msg::PRINTER_TARGET);
    if (!target) return tl::unexpected(target.error());
    // The rest as the "Printer" menu fills it in, until the options say otherwise.
    auto config = print::printer_config_from_json(Json{{"kind", *kind}, {"target", *target}, {"paperMm", 80}});
    if (!config) return fail(msg::bad_settings(config.error()));
    return config;
}

}  // namespace

Result<Command> parse_command(const std::vector<std::string>& args) {
    if (args.empty()) return fail(std::string(msg::NO_COMMAND));
    // The usual conventions, wherever they stand.
    for (const auto& arg : args) {
        // Looked for before anything is checked, so "print --bogus -h" still shows the help.
        if (arg == "-h" || arg == "--help") return Command{"help", {}, {}, {}};
        if (arg == "--version") return Command{"version", {}, {}, {}};
    }
    Command command{args[0], {}, {}, {}};
    if (!COMMANDS.count(command.name)) return fail(msg::unknown_command(command.name));
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (VALUE_OPTIONS.count(arg)) {
            if (i + 1 >= args.size()) return fail(msg::missing_value(arg));
            // The next word is taken as it is, even with a leading dash; a repeated option keeps
            // its last value.
            command.values[arg] = args[++i];
        } else if (FLAG_OPTIONS.count(arg)) {
            command.flags.insert(arg);
        } else if (!arg.empty() && arg[0] == '-') {
            return fail(msg::unknown_option(arg));
        } else {
            command.positional.push_back(arg);
        }
    }
    return command;
}

Result<std::string> required(const Command& command, const std::string& option, std::string_view what) {
    const auto it = command.values.find(option);
    if (it == command.values.end()) return fail(msg::missing_option(what, option));
    return it->second;
}

Result<std::uint8_t> paper_of(const Command& command) {
    auto paper = number<unsigned>(command, "--paper");
    if (!paper) return tl::unexpected(paper.error());
    const unsigned mm = paper->value_or(80);
    if (mm != 58 && mm != 80) return fail(std::string(print::messages::PAPER_WIDTH));
    return static_cast<std::uint8_t>(mm);
}

Result<PrinterConfig> config_of(const Command& command, const DataDirResolver& data_dir) {
    // Either option alone counts as naming a printer; named_printer then asks for the other one
    // instead of mixing in saved settings.
    const bool names_printer = command.values.count("--kind") || command.values.count("--target");
    Result<PrinterConfig> config = names_printer ? named_printer(command) : [&]() -> Result<PrinterConfig> {
        auto saved = print::load_printer_config(data_dir);
        if (!saved) return fail(std::string(msg::NO_SAVED_PRINTER));
        return *saved;
    }();
    if (!config) return config;

    // Guarded, since paper_of answers 80 for a missing option and would overwrite a saved 58.
    if (command.values.count("--paper")) {
        auto paper = paper_of(command);
        if (!paper) return tl::unexpected(paper.error());
        config->paper_mm = *paper;
    }
    auto copies = number<unsigned>(command, "--copies");
    if (!copies) return tl::unexpected(copies.error());
    auto baud = number<std::uint32_t>(command, "--baud");
    if (!baud) return tl::unexpected(baud.error());
    if (*baud) config->baud = **baud;
    if (command.flags.count("--no-cut")) config->cut = false;
    if (command.flags.count("--drawer")) config->open_drawer = true;

    // Through the settings' own decoder, so that every value meets the menu's rules.
    Json json = print::printer_config_to_json(*config);
    // Set on the JSON as parsed, so the decoder judges the full number before it reaches the
    // config's own field.
    if (*copies) json["copies"] = **copies;
    auto checked = print::printer_config_from_json(json);
    if (!checked) return fail(msg::bad_settings(checked.error()));
    return checked;
}

}  // namespace qova::app::receipt_tool
