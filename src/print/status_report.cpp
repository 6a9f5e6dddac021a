#include "print/status_report.hpp"

#include <cstdio>

#include "print/messages.hpp"

namespace qova::print {

namespace {

constexpr const char* UNKNOWN = "tidak diketahui";

std::string line(const char* label, const std::string& value) {
    std::string text = "  ";
    text += label;
    text.append(text.size() < 20 ? 20 - text.size() : 1, ' ');
    return text + value + "\n";
}

std::string hex(const std::optional<std::uint8_t>& byte) {
    if (!byte) return "--";
    char text[3];
    std::snprintf(text, sizeof text, "%02X", *byte);
    return text;
}

std::string flag(const std::optional<std::uint8_t>& byte, std::uint8_t bits, const char* set, const char* clear) {
    if (!byte) return UNKNOWN;
    return (*byte & bits) == bits ? set : clear;
}

}  // namespace

std::string status_report(PrinterKind kind, const PrinterStatusBytes& s) {
    if (kind == PrinterKind::System) {
        return "Printer sistem tidak ditanya statusnya; struk dikirim lewat antrean cetak seperti biasa.\n";
    }
    if (!s.printer) {
        return "Printer tidak menjawab permintaan status (DLE EOT).\n"
               "Struk tetap dikirim seperti biasa, tanpa pemeriksaan sebelum mencetak.\n";
    }
    const auto fault = printer_fault(s);
    std::string text = fault ? "TIDAK SIAP: " + messages::printer_fault_text(*fault) + "\n" : "SIAP mencetak.\n";
    text += line("Printer:", flag(s.printer, 0x08, "off-line", "on-line"));
    text += line("Tutup:", flag(s.offline_why, 0x04, "terbuka", "tertutup"));
    std::string paper = UNKNOWN;
    if (s.paper_sensor || s.offline_why) {
        paper = paper_out(s) ? "habis" : paper_near_end(s) ? "hampir habis" : "ada";
    }
    text += line("Kertas:", paper);
    text += line("Pemotong kertas:", flag(s.error_why, 0x08, "macet", "baik"));
    text += line("Kesalahan lain:", !s.error_why && !s.offline_why ? UNKNOWN : error_reported(s) ? "ada" : "tidak ada");
    text += line("Jawaban (n=1..4):",
                 hex(s.printer) + " " + hex(s.offline_why) + " " + hex(s.error_why) + " " + hex(s.paper_sensor));
    return text;
}

}  // namespace qova::print
