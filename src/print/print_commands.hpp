#pragma once

// The cashier's two printer commands and the discovery behind the "Printer" menu.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/printer_ports.hpp"
#include "print/escpos/escpos.hpp"
#include "print/print_session.hpp"
#include "print/printer_address.hpp"
#include "print/printer_config.hpp"
#include "print/printer_health.hpp"
#include "print/queue_verdict.hpp"

namespace qova::print {

// Base64 text beyond this size is refused before any decoding; it decodes to at most
// 8388610 bytes.
inline constexpr std::size_t MAX_PNG_BASE64 = 11'184'814;

// Strict standard base64 with canonical padding; white space only around it.
[[nodiscard]] Result<Bytes> decode_receipt_base64(std::string_view text);

// `copies` complete copies in a row, then the drawer kick once when asked for.
Bytes receipt_job(const Bytes& one_copy, std::uint8_t copies, bool open_drawer);
// ESC @ then the drawer kick: 1B 40 1B 70 00 19 FA.
Bytes drawer_job();

// Whether a serial or network printer's own status is asked before the job, and the job
// held back when it reports a fault. Spooler printers are asked through their queue.
enum class StatusCheck { Skip, First };

// A job and the settings of the printer it goes to. Receipts are checked first; the
// drawer is not, since the till must open when the paper has run out too.
struct PrinterJob {
    PrinterConfig config;
    Bytes bytes;
    StatusCheck check = StatusCheck::Skip;
    JobKind kind = JobKind::Receipt;
};

// Hands a job to the printer the settings name. Blocking: a job through a spooler queue
// is followed until it is printed (see queue_job.hpp). `session` keeps what printing
// remembers between jobs.
[[nodiscard]] Status send_job(platform::PrinterPorts& ports, const PrinterJob& job, PrintSession& session);
// The same for one job alone, remembering nothing.
[[nodiscard]] Status send_to_printer(platform::PrinterPorts& ports, const PrinterConfig& config,
                                     std::span<const std::uint8_t> job, StatusCheck check = StatusCheck::Skip);

// Connects as for a job, asks the printer's status and sends nothing. The error is a
// transport text. Spooler printers are not asked this way (see read_queue_status).
[[nodiscard]] Result<PrinterStatusBytes> read_printer_status(platform::PrinterPorts& ports,
                                                             const PrinterConfig& config);
// A spooler queue's state; the error is the spooler's text for a missing queue.
[[nodiscard]] Result<platform::QueueFacts> read_queue_status(platform::PrinterPorts& ports,
                                                             const PrinterConfig& config);

// Everything of the two commands up to the printer: the settings, then (for a receipt)
// the picture, encoded. No printer is touched.
[[nodiscard]] Result<PrinterJob> prepare_print_raster(std::string_view png_base64,
                                                      const std::optional<PrinterConfig>& given,
                                                      const DataDirResolver& data_dir);
[[nodiscard]] Result<PrinterJob> prepare_open_drawer(const std::optional<PrinterConfig>& given,
                                                     const DataDirResolver& data_dir);

// Runs blocking printer work somewhere that may block.
using BlockingSend = std::function<Status(const PrinterJob& job)>;

// The commands whole: prepared, then handed to `send`.
[[nodiscard]] Status print_raster(std::string_view png_base64, const std::optional<PrinterConfig>& given,
                                  const DataDirResolver& data_dir, const BlockingSend& send);
[[nodiscard]] Status open_drawer(const std::optional<PrinterConfig>& given, const DataDirResolver& data_dir,
                                 const BlockingSend& send);

// {"system": [...], "serial": [...]}: spooler printers in the spooler's order, serial
// ports sorted byte-wise without duplicates. When either list cannot be had, both are
// empty; nothing is thrown.
Json list_printers(platform::PrinterPorts& ports);

}  // namespace qova::print
