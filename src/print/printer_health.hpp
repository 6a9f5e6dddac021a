#pragma once

// Whether a serial or network printer can take a receipt now, from its real-time status
// (ESC/POS DLE EOT n, n = 1 to 4), asked on the job's own connection just before the job.
// A printer that does not answer, or answers with something that is not a status byte,
// is printed to as if nothing had been asked.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/printer_ports.hpp"

namespace qova::print {

// How long each answer may take. A printer answers real-time requests at once, even
// with a job in its buffer; this is what a print to a printer that never answers pays.
inline constexpr std::chrono::milliseconds STATUS_WAIT{300};

// The four answers, each a valid status byte or nothing.
struct PrinterStatusBytes {
    std::optional<std::uint8_t> printer;       // n = 1
    std::optional<std::uint8_t> offline_why;   // n = 2
    std::optional<std::uint8_t> error_why;     // n = 3
    std::optional<std::uint8_t> paper_sensor;  // n = 4
};

// A status byte has bits 1 and 4 set and bits 0 and 7 clear, whatever n asked for.
bool is_status_byte(std::uint8_t byte);

// Asks n = 1, 2, 3 and 4 in turn and stops at the first question without a valid answer:
// a printer that cannot answer costs one wait, and an answer that comes too late cannot
// pass for the next question's.
PrinterStatusBytes ask_printer_status(platform::PrinterQuery& printer);

// The faults that hold a receipt back, most telling first: an open cover and a paper end
// also put the printer off-line, and the cashier must be told the cause.
enum class PrinterFault { CoverOpen, PaperOut, CutterJammed, Error, Offline };

// Nothing when the answers show no fault, or when there are no answers.
std::optional<PrinterFault> printer_fault(const PrinterStatusBytes& status);

// What the answers say, each on its own (several may hold at once).
bool paper_out(const PrinterStatusBytes& status);
bool error_reported(const PrinterStatusBytes& status);  // other than the cutter
// True when the paper roll sensor reports the roll near its end (printing goes on).
bool paper_near_end(const PrinterStatusBytes& status);

}  // namespace qova::print
