/*
 * Turns a receipt picture or a drawer request into one block of printer bytes and gets it to the
 * printer. A prepare step resolves the settings and builds a PrinterJob without touching a
 * printer; the caller's `send` then takes it, and send_job carries such a job to the ports. There
 * the printer kind picks the route: system printers go through the queue, serial and network ones
 * over a direct connection, with a status question first when the job asks for it.
 */
#include "print/print_commands.hpp"

#include <sodium.h>

#include <algorithm>

#include "common/text.hpp"
#include "print/messages.hpp"
#include "print/printer_settings.hpp"
#include "print/queue_job.hpp"

namespace qova::print {

// The limit counts the text as given, surrounding white space included, and comes before the
// buffer is allocated. Empty text is not refused: it decodes to zero bytes.
Result<Bytes> decode_receipt_base64(std::string_view text) {
    if (text.size() > MAX_PNG_BASE64) return fail(std::string(messages::IMAGE_TOO_LARGE));
    const std::string_view trimmed = trim_unicode_whitespace(text);
    // Room for every full group of four plus one partial group, since libsodium fails when the
    // buffer is too small. 8 characters give 9 bytes for at most 6 decoded; the resize below cuts
    // the rest.
    Bytes bytes(trimmed.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // libsodium refuses bad characters, bad padding and non-zero leftover bits; `end`
    // catches anything it stopped before.
    if (sodium_base642bin(bytes.data(), bytes.size(), trimmed.data(), trimmed.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != trimmed.data() + trimmed.size()) {
        return fail(std::string(messages::IMAGE_CORRUPT));
    }
    bytes.resize(length);
    return bytes;
}

// Zero copies leave just the drawer pulse, if asked for. The 8 spare bytes hold the 5-byte pulse
// without a second allocation: two copies of 1000 bytes and the pulse fill 2005 of 2008.
Bytes receipt_job(const Bytes& one_copy, std::uint8_t copies, bool open_drawer) {
    Bytes job;
    job.reserve(one_copy.size() * copies + 8);
    for (std::uint8_t i = 0; i < copies; ++i) job.insert(job.end(), one_copy.begin(), one_copy.end());
    if (open_drawer) job.insert(job.end(), std::begin(DRAWER_PULSE), std::end(DRAWER_PULSE));
    return job;
}

Bytes drawer_job() {
    Bytes job(std::begin(ESC_INIT), std::end(ESC_INIT));
    job.insert(job.end(), std::begin(DRAWER_PULSE), std::end(DRAWER_PULSE));
    return job;
}

namespace {

// Expects a serial or network printer: anything but Serial is read as a network target, so callers
// deal with System first. A target that does not parse ends as BadAddress before a connection is
// tried.
platform::PrinterSendResult send_with(platform::PrinterPorts& ports, const PrinterConfig& config,
                                      std::span<const std::uint8_t> job, const platform::BeforeJob& before_job) {
    if (config.kind == PrinterKind::Serial) return ports.send_to_serial(config.target, config.baud, job, before_job);
    auto address = parse_printer_address(network_address(config.target));
    if (!address) return platform::printer_error(platform::PrinterErrorKind::BadAddress, address.error());
    return ports.send_to_network(*address, job, before_job);
}

Status send_bytes(platform::PrinterPorts& ports, const PrinterConfig& config, std::span<const std::uint8_t> job,
                  StatusCheck check, JobKind kind, PrintSession& session) {
    if (config.kind == PrinterKind::System) return print_through_queue(ports, config.target, job, kind, session);
    // A printer that has not answered for several receipts in a row is not kept waiting for.
    const bool ask = check == StatusCheck::First && session.silent.should_ask(config, session.now());
    // The callback below writes these three by reference while send_with runs, so they must
    // outlive that call. `asked` stays false when the callback is not reached, which keeps an
    // unreachable printer from being recorded as a silent one.
    std::optional<PrinterFault> fault;
    bool asked = false;
    bool answered = false;
    platform::BeforeJob before_job;
    if (ask) {
        before_job = [&](platform::PrinterQuery& printer) {
            const PrinterStatusBytes status = ask_printer_status(printer);
            asked = true;
            answered = status.printer.has_value();
            fault = printer_fault(status);
            // False holds the job back. Silence gives no fault, so a printer that does not answer
            // still gets its receipt.
            return !fault;
        };
    }
    const platform::PrinterSendResult sent = send_with(ports, config, job, before_job);
    if (asked) session.silent.record(config, answered, session.now());
    if (sent) return {};
    if (sent.error().kind == platform::PrinterErrorKind::HeldBack && fault) {
        return fail(messages::printer_fault_text(*fault));
    }
    return fail(messages::printer_error_text(config.kind, config.target, sent.error()));
}

}  // namespace

Status send_job(platform::PrinterPorts& ports, const PrinterJob& job, PrintSession& session) {
    return send_bytes(ports, job.config, job.bytes, job.check, job.kind, session);
}

Status send_to_printer(platform::PrinterPorts& ports, const PrinterConfig& config, std::span<const std::uint8_t> job,
                       StatusCheck check) {
    PrintSession session;
    return send_bytes(ports, config, job, check, JobKind::Receipt, session);
}

Result<PrinterStatusBytes> read_printer_status(platform::PrinterPorts& ports, const PrinterConfig& config) {
    PrinterStatusBytes status;
    // Nothing to send after the questions: the empty job goes through as far as the
    // connection, so a printer that cannot be reached still says why.
    const platform::BeforeJob record = [&status](platform::PrinterQuery& printer) {
        status = ask_printer_status(printer);
        // True even on a fault, since here the answers are the result and not a reason to refuse.
        return true;
    };
    // System printers get four empty answers and no connection.
    if (config.kind == PrinterKind::System) return status;
    const platform::PrinterSendResult sent = send_with(ports, config, {}, record);
    if (!sent) return fail(messages::printer_error_text(config.kind, config.target, sent.error()));
    return status;
}

Result<platform::QueueFacts> read_queue_status(platform::PrinterPorts& ports, const PrinterConfig& config) {
    auto queue = ports.spooler_queue(config.target);
    if (!queue) return fail(messages::printer_error_text(PrinterKind::System, config.target, queue.error()));
    return std::move(*queue);
}

// Settings are resolved before the picture is decoded, so missing settings are reported even when
// the picture is bad too. The picture is encoded once, however many copies receipt_job then lays
// out.
Result<PrinterJob> prepare_print_raster(std::string_view png_base64, const std::optional<PrinterConfig>& given,
                                        const DataDirResolver& data_dir) {
    auto config = resolve_printer_config(given, data_dir);
    if (!config) return tl::unexpected(config.error());
    auto png = decode_receipt_base64(png_base64);
    if (!png) return tl::unexpected(png.error());
    auto one_copy = encode_receipt(*png, config->paper_mm, config->cut ? Cut::Yes : Cut::No);
    if (!one_copy) return tl::unexpected(one_copy.error());
    Bytes job = receipt_job(*one_copy, config->copies, config->open_drawer);
    return PrinterJob{std::move(*config), std::move(job), StatusCheck::First};
}

Result<PrinterJob> prepare_open_drawer(const std::optional<PrinterConfig>& given, const DataDirResolver& data_dir) {
    auto config = resolve_printer_config(given, data_dir);
    if (!config) return tl::unexpected(config.error());
    return PrinterJob{std::move(*config), drawer_job(), StatusCheck::Skip, JobKind::Drawer};
}

Status print_raster(std::string_view png_base64, const std::optional<PrinterConfig>& given,
                    const DataDirResolver& data_dir, const BlockingSend& send) {
    auto job = prepare_print_raster(png_base64, given, data_dir);
    if (!job) return tl::unexpected(job.error());
    return send(*job);
}

Status open_drawer(const std::optional<PrinterConfig>& given, const DataDirResolver& data_dir,
                   const BlockingSend& send) {
    auto job = prepare_open_drawer(given, data_dir);
    if (!job) return tl::unexpected(job.error());
    return send(*job);
}

Json list_printers(platform::PrinterPorts& ports) {
    try {
        auto serial = ports.serial_ports();
        // std::unique drops only neighbouring duplicates, hence the sort: COM3, COM1, COM3 becomes
        // COM1, COM3.
        std::sort(serial.begin(), serial.end());
        serial.erase(std::unique(serial.begin(), serial.end()), serial.end());
        Json list = Json::object();
        list["system"] = ports.spooler_printers();
        list["serial"] = serial;
        return list;
    } catch (...) {
        // The menu shows no printer rather than an error it cannot act on.
        return Json{{"system", Json::array()}, {"serial", Json::array()}};
    }
}

}  // namespace qova::print
