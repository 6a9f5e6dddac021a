/*
 * Writes the status text a technician reads, from a spooler queue's facts or from a printer's four
 * status bytes. Each report opens with a verdict and goes on with one labelled line for each
 * value. A byte that did not arrive has its own marks, UNKNOWN in words and "--" in hex.
 */
#include "print/status_report.hpp"

#include <cstdio>

#include "print/messages.hpp"

namespace qova::print {

namespace {

constexpr const char* UNKNOWN = "tidak diketahui";

// Pads the indented label to 20 characters so that the values line up; a longer label still gets
// one space. "Antrean:" with its indent is 10 long and gets 10 spaces.
std::string line(const char* label, const std::string& value) {
    std::string text = "  ";
    text += label;
    text.append(text.size() < 20 ? 20 - text.size() : 1, ' ');
    return text + value + "\n";
}

std::string hex(const std::optional<std::uint8_t>& byte) {
    if (!byte) return "--";
    // Two hex digits and the closing zero.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", *byte);
    return text;
}

// `set` needs all of `bits`, and a missing byte is not taken as `clear`. With bits 0x08, the byte
// 0x1E gives `set` and 0x16 gives `clear`.
std::string flag(const std::optional<std::uint8_t>& byte, std::uint8_t bits, const char* set, const char* clear) {
    if (!byte) return UNKNOWN;
    return (*byte & bits) == bits ? set : clear;
}

const char* condition_words(platform::QueueCondition condition) {
    using platform::QueueCondition;
    switch (condition) {
        case QueueCondition::Paused:
            return "dijeda";
        case QueueCondition::PaperOut:
            return "kertas habis";
        case QueueCondition::PaperJam:
            return "kertas macet";
        case QueueCondition::CoverOpen:
            return "tutup terbuka";
        case QueueCondition::Offline:
            return "off-line";
        case QueueCondition::Error:
            return "printer bermasalah";
        case QueueCondition::NotAvailable:
            return "printer tidak tersedia";
        case QueueCondition::PendingDeletion:
            return "antrean sedang dihapus";
        case QueueCondition::SupplyLow:
            return "persediaan hampir habis";
        case QueueCondition::Other:
            break;
    }
    return "lainnya";
}

const char* level_words(platform::ReasonLevel level) {
    switch (level) {
        case platform::ReasonLevel::Report:
            return "laporan";
        case platform::ReasonLevel::Warning:
            return "peringatan";
        case platform::ReasonLevel::Error:
            break;
    }
    return "kesalahan";
}

}  // namespace

std::string queue_status_report(std::string_view printer, const platform::QueueFacts& queue) {
    // Asked as for a receipt, so a queue out of paper is reported as not ready although a drawer
    // pulse could still pass.
    const auto cause = queue_refusal(queue, JobKind::Receipt);
    std::string text = cause ? "TIDAK SIAP: " + messages::queue_cause_text(*cause, printer) + "\n" : "SIAP mencetak.\n";
    text += line("Menerima tugas:", queue.accepting ? "ya" : "tidak");
    text += line("Antrean:", queue.stopped ? "berhenti (dijeda)" : "berjalan");
    if (queue.reasons.empty()) text += line("Alasan:", "tidak ada");
    // All levels are listed, also those that do not change the verdict. The spooler's own name is
    // printed too, which still tells something when the condition reads "lainnya".
    for (const auto& reason : queue.reasons) {
        text += line("Alasan:",
                     reason.name + " (" + level_words(reason.level) + ": " + condition_words(reason.condition) + ")");
    }
    text += line("Tugas menunggu:", std::to_string(queue.jobs_waiting));
    return text;
}

std::string status_report(const PrinterStatusBytes& s) {
    // Without the first byte the printer counts as not answering, and the others are not looked
    // at.
    if (!s.printer) {
        return "Printer tidak menjawab permintaan status (DLE EOT).\n"
               "Struk tetap dikirim seperti biasa, tanpa pemeriksaan sebelum mencetak.\n";
    }
    const auto fault = printer_fault(s);
    std::string text = fault ? "TIDAK SIAP: " + messages::printer_fault_text(*fault) + "\n" : "SIAP mencetak.\n";
    text += line("Printer:", flag(s.printer, 0x08, "off-line", "on-line"));
    text += line("Tutup:", flag(s.offline_why, 0x04, "terbuka", "tertutup"));
    std::string paper = UNKNOWN;
    // One of the two bytes is enough to speak about paper. The paper end is tested first, so an
    // empty roll is not called nearly empty.
    if (s.paper_sensor || s.offline_why) {
        paper = paper_out(s) ? "habis" : paper_near_end(s) ? "hampir habis" : "ada";
    }
    text += line("Kertas:", paper);
    text += line("Pemotong kertas:", flag(s.error_why, 0x08, "macet", "baik"));
    text += line("Kesalahan lain:", !s.error_why && !s.offline_why ? UNKNOWN : error_reported(s) ? "ada" : "tidak ada");
    // The bytes stand in the order of n, and a missing one keeps its place, as in "16 12 -- 12".
    text += line("Jawaban (n=1..4):",
                 hex(s.printer) + " " + hex(s.offline_why) + " " + hex(s.error_why) + " " + hex(s.paper_sensor));
    return text;
}

}  // namespace qova::print
