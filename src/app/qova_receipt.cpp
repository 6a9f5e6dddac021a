// qova-receipt: the receipt encoder and the printer connections from the command
// line, for shop technicians and for measuring. The same code paths as the shell.
//
//   qova-receipt encode IN.png --paper 58|80 [--no-cut] -o OUT.bin
//   qova-receipt preview IN.png --paper 58|80 -o OUT.png
//   qova-receipt print IN.png [PRINTER] [--paper 58|80] [--copies N] [--drawer] [--no-cut]
//   qova-receipt drawer [PRINTER]
//   qova-receipt status [PRINTER]
//   qova-receipt test-page [PRINTER] [--paper 58|80] [--no-cut] [-o OUT.bin]
//   qova-receipt list
//   qova-receipt --help | -h | --version
//
// PRINTER is --kind network|system|serial --target T [--baud B]; without it, the shop's
// saved printer.json.

#include <sodium.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/receipt_tool_command_line.hpp"
#include "app/receipt_tool_main.hpp"
#include "app/receipt_tool_messages.hpp"
#include "app/receipt_tool_printer.hpp"
#include "common/app_identity.hpp"
#include "common/file_text.hpp"
#include "platform/app_data_dir.hpp"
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
namespace receipt_tool = qova::app::receipt_tool;

using receipt_tool::Command;
using receipt_tool::config_of;
using receipt_tool::paper_of;
using receipt_tool::required;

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
    if (command.name == "help") {
        std::cout << msg::USAGE;
        return {};
    }
    if (command.name == "version") {
        std::cout << msg::version_line(APP_VERSION);
        return {};
    }
    auto ports = platform::make_printer_ports();
    PrintSession session;
    const BlockingSend send = [&](const PrinterJob& job) { return send_job(*ports, job, session); };
    // The shop's saved printer, found where the shell keeps it.
    const DataDirResolver saved_settings = [] { return platform::app_data_dir(); };
    // The settings the command resolved are final; the commands never read the file again.
    const DataDirResolver no_stored_settings = []() -> Result<std::filesystem::path> { return fail("-"); };

    if (command.name == "status") return receipt_tool::run_status(command, *ports, saved_settings);
    if (command.name == "test-page") return receipt_tool::run_test_page(command, *ports, saved_settings, session);
    if (command.name == "list") {
        std::cout << list_printers(*ports).dump(2) << "\n";
        return {};
    }
    if (command.name == "drawer") {
        auto config = config_of(command, saved_settings);
        if (!config) return tl::unexpected(config.error());
        auto opened = open_drawer(*config, no_stored_settings, send);
        if (opened) receipt_tool::report_sent(msg::SENT_DRAWER, *config);
        return opened;
    }
    auto image = read_input(command);
    if (!image) return tl::unexpected(image.error());
    if (command.name == "print") {
        auto config = config_of(command, saved_settings);
        if (!config) return tl::unexpected(config.error());
        auto printed = print_raster(base64(*image), *config, no_stored_settings, send);
        if (printed) receipt_tool::report_sent(msg::SENT_RECEIPT, *config, config->copies);
        return printed;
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
    const auto command = receipt_tool::parse_command(std::vector<std::string>(argv + 1, argv + argc));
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
