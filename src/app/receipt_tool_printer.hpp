#pragma once

// qova-receipt's technician commands that talk to a printer without a receipt picture.

#include "app/receipt_tool_command_line.hpp"
#include "platform/printer_ports.hpp"
#include "print/print_session.hpp"
#include "print/printer_config.hpp"

namespace qova::app::receipt_tool {

// Connects as for a receipt, asks the printer how it is and prints a report. Fails on a
// printer that cannot be reached or reports a fault; for a spooler queue, on one that is
// missing or would refuse a receipt.
[[nodiscard]] Status run_status(const Command& command, platform::PrinterPorts& ports, const DataDirResolver& data_dir);

// Says on standard output that `what` (in `copies` copies) went to the printer `config` names.
void report_sent(std::string_view what, const print::PrinterConfig& config, unsigned copies = 1);

// Prints the test page, or writes its stream to -o.
[[nodiscard]] Status run_test_page(const Command& command, platform::PrinterPorts& ports,
                                   const DataDirResolver& data_dir, print::PrintSession& session);

}  // namespace qova::app::receipt_tool
