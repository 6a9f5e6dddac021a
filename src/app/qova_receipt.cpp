// qova-receipt: the receipt encoder and the printer connections from the command
// line, for shop technicians and for measuring. The same code paths as the shell.
//
//   qova-receipt encode IN.png --paper 58|80 [--no-cut] -o OUT.bin
//   qova-receipt preview IN.png --paper 58|80 -o OUT.png
//   qova-receipt print IN.png --kind network|system|serial --target T [--paper 58|80]
//                [--copies N] [--drawer] [--no-cut] [--baud B]
//   qova-receipt drawer --kind network|system|serial --target T [--baud B]
//   qova-receipt list

#include <sodium.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/receipt_tool_main.hpp"
#include "app/receipt_tool_messages.hpp"
#include "common/file_text.hpp"
#include "platform/file_replace.hpp"
#include "platform/printer_ports.hpp"
#include "print/escpos/escpos.hpp"
#include "print/escpos/png_write.hpp"
#include "print/messages.hpp"
#include "print/print_commands.hpp"

namespace {

using namespace qova;
using namespace qova::print;
namespace msg = qova::app::receipt_tool_messages;

struct Command {
    std::string name;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
};

const std::set<std::string> VALUE_OPTIONS = {"--paper", "-o", "--kind", "--target", "--copies", "--baud"};
const std::set<std::string> FLAG_OPTIONS = {"--no-cut", "--drawer"};

Result<Command> parse_command(int argc, char** argv) {
    if (argc < 2) return fail(std::string(msg::NO_COMMAND));
    Command command{argv[1], {}, {}, {}};
    static const std::set<std::string> known = {"encode", "preview", "print", "drawer", "list"};
    if (!known.count(command.name)) return fail(msg::unknown_command(command.name));
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (VALUE_OPTIONS.count(arg)) {
            if (i + 1 >= argc) return fail(msg::missing_value(arg));
            command.values[arg] = argv[++i];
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

template <class Int>
Result<Int> number(const Command& command, const std::string& option, Int fallback) {
    const auto it = command.values.find(option);
    if (it == command.values.end()) return fallback;
    Int value{};
    const auto& text = it->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return fail(msg::bad_number(option));
    return value;
}

Result<std::uint8_t> paper_of(const Command& command) {
    auto paper = number<unsigned>(command, "--paper", 80);
    if (!paper) return tl::unexpected(paper.error());
    if (*paper != 58 && *paper != 80) return fail(std::string(messages::PAPER_WIDTH));
    return static_cast<std::uint8_t>(*paper);
}

// Printer settings from the options, checked by the same rules as the "Printer" menu.
Result<PrinterConfig> config_of(const Command& command) {
    auto kind = required(command, "--kind", msg::PRINTER_KIND);
    if (!kind) return tl::unexpected(kind.error());
    auto target = required(command, "--target", msg::PRINTER_TARGET);
    if (!target) return tl::unexpected(target.error());
    auto paper = paper_of(command);
    if (!paper) return tl::unexpected(paper.error());
    auto copies = number<unsigned>(command, "--copies", 1);
    if (!copies) return tl::unexpected(copies.error());
    auto baud = number<std::uint32_t>(command, "--baud", 0);
    if (!baud) return tl::unexpected(baud.error());
    Json json = {{"kind", *kind},
                 {"target", *target},
                 {"paperMm", *paper},
                 {"copies", *copies},
                 {"cut", !command.flags.count("--no-cut")},
                 {"openDrawer", command.flags.count("--drawer") > 0}};
    if (*baud != 0) json["baud"] = *baud;
    auto config = printer_config_from_json(json);
    if (!config) return fail(msg::bad_settings(config.error()));
    return config;
}

Result<Bytes> read_input(const Command& command) {
    if (command.positional.size() != 1) return fail(std::string(msg::NO_IMAGE));
    const auto text = read_file_text(std::filesystem::u8path(command.positional[0]));
    if (!text) return fail(msg::read_failed(command.positional[0]));
    return Bytes(text->begin(), text->end());
}

Status write_output(const Command& command, const Bytes& bytes) {
    auto path = required(command, "-o", msg::OUTPUT_FILE);
    if (!path) return tl::unexpected(path.error());
    auto written = platform::replace_file_contents(
        std::filesystem::u8path(*path), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) return fail(msg::write_failed(*path, written.error()));
    return {};
}

// The dots as a black-and-white picture: what the printer will put on paper.
Result<Bytes> preview(const Bytes& image, std::uint8_t paper) {
    Bytes pixels;
    DotRows size;
    auto rendered = render_dot_rows(
        image, paper, [&](const DotRows& s) { size = s; },
        [&](std::span<const std::uint8_t> row) {
            // In a one-bit grey PNG a set bit is white, on paper it is a dot.
            for (auto byte : row) pixels.push_back(static_cast<std::uint8_t>(~byte));
        });
    if (!rendered) return tl::unexpected(rendered.error());
    return write_png(size.width, size.height, PngPixels::Grey1, pixels);
}

std::string base64(const Bytes& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

Status run(const Command& command) {
    auto ports = platform::make_printer_ports();
    const BlockingSend send = [&](const PrinterConfig& config, const Bytes& job) {
        return send_to_printer(*ports, config, job);
    };
    // Settings always come from the options; no stored settings are read.
    const DataDirResolver no_stored_settings = []() -> Result<std::filesystem::path> { return fail("-"); };

    if (command.name == "list") {
        std::cout << list_printers(*ports).dump(2) << "\n";
        return {};
    }
    if (command.name == "drawer") {
        auto config = config_of(command);
        if (!config) return tl::unexpected(config.error());
        return open_drawer(*config, no_stored_settings, send);
    }
    auto image = read_input(command);
    if (!image) return tl::unexpected(image.error());
    if (command.name == "print") {
        auto config = config_of(command);
        if (!config) return tl::unexpected(config.error());
        return print_raster(base64(*image), *config, no_stored_settings, send);
    }
    auto paper = paper_of(command);
    if (!paper) return tl::unexpected(paper.error());
    auto output = command.name == "encode"
                      ? encode_receipt(*image, *paper, command.flags.count("--no-cut") ? Cut::No : Cut::Yes)
                      : preview(*image, *paper);
    if (!output) return tl::unexpected(output.error());
    return write_output(command, *output);
}

int run_tool(int argc, char** argv) {
    const auto command = parse_command(argc, argv);
    if (!command) {
        std::cerr << "qova-receipt: " << command.error() << "\n" << msg::USAGE;
        return 2;
    }
    if (auto status = run(*command); !status) {
        std::cerr << "qova-receipt: " << status.error() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int qova::app::receipt_tool_main(int argc, char** argv) {
    // Nothing here should throw; if memory runs out, the technician still gets a line.
    try {
        return run_tool(argc, argv);
    } catch (const std::exception& e) {
        std::fputs(msg::internal_error(e.what()).c_str(), stderr);
        return 1;
    }
}
