#include "print/printer_health.hpp"

namespace qova::print {

namespace {

// DLE EOT n: transmit real-time status.
constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t EOT = 0x04;

// The bits of each answer (ESC/POS command reference, DLE EOT).
namespace bit {
// n = 1, printer status: bit 3 set while off-line.
constexpr std::uint8_t OFFLINE = 0x08;
// n = 2, off-line cause: bit 2 cover open, bit 5 printing stopped at the paper end,
// bit 6 an error occurred.
constexpr std::uint8_t COVER_OPEN = 0x04;
constexpr std::uint8_t STOPPED_AT_PAPER_END = 0x20;
constexpr std::uint8_t ERROR_OCCURRED = 0x40;
// n = 3, error cause: bit 3 autocutter error, bit 5 unrecoverable error, bit 6
// automatically recoverable error (for example the head too hot).
constexpr std::uint8_t CUTTER_ERROR = 0x08;
constexpr std::uint8_t UNRECOVERABLE = 0x20;
constexpr std::uint8_t AUTO_RECOVERABLE = 0x40;
// n = 4, paper roll sensor: bits 2-3 both set near the end, bits 5-6 both set no paper.
constexpr std::uint8_t NEAR_END = 0x0C;
constexpr std::uint8_t PAPER_END = 0x60;
}  // namespace bit

// The fixed bits: 0 and 7 clear, 1 and 4 set.
constexpr std::uint8_t FIXED_MASK = 0x93;
constexpr std::uint8_t FIXED_VALUE = 0x12;

std::optional<std::uint8_t> ask(platform::PrinterQuery& printer, std::uint8_t n) {
    const std::uint8_t request[] = {DLE, EOT, n};
    const auto answer = printer.ask(request, STATUS_WAIT);
    if (!answer || !is_status_byte(*answer)) return std::nullopt;
    return answer;
}

bool has(const std::optional<std::uint8_t>& answer, std::uint8_t bits) { return answer && (*answer & bits) == bits; }

}  // namespace

bool is_status_byte(std::uint8_t byte) { return (byte & FIXED_MASK) == FIXED_VALUE; }

PrinterStatusBytes ask_printer_status(platform::PrinterQuery& printer) {
    PrinterStatusBytes status;
    status.printer = ask(printer, 1);
    if (!status.printer) return status;
    status.offline_why = ask(printer, 2);
    if (!status.offline_why) return status;
    status.error_why = ask(printer, 3);
    if (!status.error_why) return status;
    status.paper_sensor = ask(printer, 4);
    return status;
}

std::optional<PrinterFault> printer_fault(const PrinterStatusBytes& s) {
    if (has(s.offline_why, bit::COVER_OPEN)) return PrinterFault::CoverOpen;
    if (paper_out(s)) return PrinterFault::PaperOut;
    if (has(s.error_why, bit::CUTTER_ERROR)) return PrinterFault::CutterJammed;
    if (error_reported(s)) return PrinterFault::Error;
    if (has(s.printer, bit::OFFLINE)) return PrinterFault::Offline;
    return std::nullopt;
}

// Both paper-end bits, as the sensor sets them: one alone is not a clear fault.
bool paper_out(const PrinterStatusBytes& s) {
    return has(s.paper_sensor, bit::PAPER_END) || has(s.offline_why, bit::STOPPED_AT_PAPER_END);
}

bool error_reported(const PrinterStatusBytes& s) {
    return has(s.error_why, bit::UNRECOVERABLE) || has(s.error_why, bit::AUTO_RECOVERABLE) ||
           has(s.offline_why, bit::ERROR_OCCURRED);
}

bool paper_near_end(const PrinterStatusBytes& status) { return has(status.paper_sensor, bit::NEAR_END); }

}  // namespace qova::print
