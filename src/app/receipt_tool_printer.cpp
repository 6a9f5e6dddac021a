/*
 * Carries out the status and test-page commands. Both first get a checked config and then work
 * through the print module on the given PrinterPorts; reports go to standard output, while a
 * failure is returned as a Status for the caller to print. run_test_page builds the same job
 * whether it is sent or written to a file.
 */
#include "app/receipt_tool_printer.hpp"

#include <filesystem>
#include <iostream>

#include "app/receipt_tool_messages.hpp"
#include "common/app_identity.hpp"
#include "platform/file_replace.hpp"
#include "print/messages.hpp"
#include "print/print_commands.hpp"
#include "print/printer_settings.hpp"
#include "print/status_report.hpp"
#include "print/test_page/test_page.hpp"

namespace qova::app::receipt_tool {

namespace {

namespace msg = receipt_tool_messages;

// config_of settles where the settings come from; validate_printer_config then has its say before
// a printer is contacted or a job is built.
Result<print::PrinterConfig> checked_config(const Command& command, const DataDirResolver& data_dir) {
    auto config = config_of(command, data_dir);
    if (!config) return config;
    if (auto valid = print::validate_printer_config(*config); !valid) return tl::unexpected(valid.error());
    return config;
}

std::string_view kind_name(print::PrinterKind kind) {
    switch (kind) {
        case print::PrinterKind::System:
            return "system";
        case print::PrinterKind::Serial:
            return "serial";
        // Network leaves the switch so that every path ends in a return; without a default label,
        // compilers can warn about an enumerator that is not listed.
        case print::PrinterKind::Network:
            break;
    }
    return "network";
}

}  // namespace

void report_sent(std::string_view what, const print::PrinterConfig& config, unsigned copies) {
    std::cout << msg::sent_line(what, kind_name(config.kind), config.target, copies);
}

Status run_status(const Command& command, platform::PrinterPorts& ports, const DataDirResolver& data_dir) {
    auto config = checked_config(command, data_dir);
    if (!config) return tl::unexpected(config.error());
    // Printed before the printer is asked, so the technician sees which one was meant even if the
    // query fails.
    std::cout << msg::printer_line(kind_name(config->kind), config->target);
    if (config->kind == print::PrinterKind::System) {
        auto queue = print::read_queue_status(ports, *config);
        if (!queue) return tl::unexpected(queue.error());
        // The report comes out before a refusal is returned as an error, so a queue that would
        // refuse still shows its state.
        std::cout << print::queue_status_report(config->target, *queue);
        if (auto cause = print::queue_refusal(*queue, print::JobKind::Receipt)) {
            return fail(print::messages::queue_cause_text(*cause, config->target));
        }
        return {};
    }
    auto status = print::read_printer_status(ports, *config);
    if (!status) return tl::unexpected(status.error());
    std::cout << print::status_report(*status);
    if (auto fault = print::printer_fault(*status)) return fail(print::messages::printer_fault_text(*fault));
    return {};
}

Status run_test_page(const Command& command, platform::PrinterPorts& ports, const DataDirResolver& data_dir,
                     print::PrintSession& session) {
    auto config = checked_config(command, data_dir);
    if (!config) return tl::unexpected(config.error());
    auto job = print::test_page_job(*config, APP_VERSION);
    if (!job) return tl::unexpected(job.error());
    if (const auto out = command.values.find("-o"); out != command.values.end()) {
        // The argument is UTF-8, which u8path states; a plain path constructor on Windows would
        // read it in the system code page.
        auto written =
            platform::replace_file_contents(std::filesystem::u8path(out->second),
                                            std::string_view(reinterpret_cast<const char*>(job->data()), job->size()));
        if (!written) return fail(msg::write_failed(out->second, written.error()));
        std::cout << msg::written_line(msg::SENT_TEST_PAGE, out->second);
        return {};
    }
    // The config is passed without a move because report_sent still reads it afterwards.
    auto sent = print::send_job(ports, print::PrinterJob{*config, std::move(*job), print::StatusCheck::First}, session);
    if (sent) report_sent(msg::SENT_TEST_PAGE, *config);
    return sent;
}

}  // namespace qova::app::receipt_tool
