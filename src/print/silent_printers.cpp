/*
 * Counts the receipts in a row without a status answer for each kind and target, under one mutex.
 * should_ask only reads the counts, so the outcome of each asking has to be given to record.
 */
#include "print/silent_printers.hpp"

namespace qova::print {

bool SilentPrinters::should_ask(const PrinterConfig& config, Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_printers.find({config.kind, config.target});
    if (found == m_printers.end() || found->second.baud != config.baud) return true;
    return found->second.misses < SILENT_AFTER || now >= found->second.until;
}

void SilentPrinters::record(const PrinterConfig& config, bool answered, Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    const std::pair key{config.kind, config.target};
    if (answered) {
        m_printers.erase(key);
        return;
    }
    Silence& silence = m_printers[key];
    // Another baud rate starts the count again; the increment below then makes this miss the
    // first.
    if (silence.baud != config.baud) silence = Silence{config.baud};
    // Once silent, one more receipt without an answer after the pause is enough again.
    if (++silence.misses >= SILENT_AFTER) silence.until = now + SILENT_FOR;
}

}  // namespace qova::print
