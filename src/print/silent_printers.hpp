#pragma once

// Serial and network printers that do not answer the status question. Asking one costs
// each receipt the whole wait for an answer that never comes; after a few receipts in a
// row without an answer it is left unasked for a while.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "print/printer_config.hpp"

namespace qova::print {

inline constexpr int SILENT_AFTER = 3;                 // receipts in a row without an answer
inline constexpr std::chrono::minutes SILENT_FOR{10};  // then not asked for this long

class SilentPrinters {
public:
    using Clock = std::chrono::steady_clock;

    // False while the printer counts as silent. A different baud rate is another
    // setting of the printer, asked again.
    bool should_ask(const PrinterConfig& config, Clock::time_point now);
    // What came of asking: any valid answer forgets the printer's silence.
    void record(const PrinterConfig& config, bool answered, Clock::time_point now);

private:
    struct Silence {
        std::optional<std::uint32_t> baud;
        int misses = 0;
        Clock::time_point until{};
    };
    std::mutex m_mutex;
    std::map<std::pair<PrinterKind, std::string>, Silence> m_printers;
};

}  // namespace qova::print
