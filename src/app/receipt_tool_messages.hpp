/*
 * Builds the Indonesian texts the tool prints, as constants and small functions that only join
 * strings. The error texts returned through a Result carry no prefix and no newline, because
 * run_tool puts "qova-receipt: " before them and ends the line. The version, printer, sent and
 * written lines go straight to standard output and bring their own newline.
 */
#pragma once

// What qova-receipt says to the technician at the command line.

#include <string>
#include <string_view>

namespace qova::app::receipt_tool_messages {

// Goes to standard output for --help and to standard error after a command line that cannot be
// parsed. The text is kept by hand, so a change to the option sets in
// receipt_tool_command_line.cpp needs one here too.
inline constexpr std::string_view USAGE =
    "Pemakaian:\n"
    "  qova-receipt encode GAMBAR.png --paper 58|80 [--no-cut] -o KELUARAN.bin\n"
    "  qova-receipt preview GAMBAR.png --paper 58|80 -o KELUARAN.png\n"
    "  qova-receipt print GAMBAR.png [PRINTER] [--paper 58|80] [--copies N] [--drawer] [--no-cut]\n"
    "  qova-receipt drawer [PRINTER]\n"
    "  qova-receipt status [PRINTER]\n"
    "  qova-receipt test-page [PRINTER] [--paper 58|80] [--no-cut] [-o KELUARAN.bin]\n"
    "  qova-receipt list\n"
    "  qova-receipt --help | -h\n"
    "  qova-receipt --version\n"
    "\n"
    "PRINTER: --kind network|system|serial --target TUJUAN [--baud B]. Tanpa --kind dan\n"
    "--target dipakai printer yang tersimpan di menu Printer (printer.json).\n"
    "status menanyakan keadaan printer serial atau jaringan (kertas, tutup, off-line) tanpa\n"
    "mencetak. test-page mencetak struk uji; dengan -o alirannya ditulis ke berkas.\n";

inline constexpr std::string_view NO_COMMAND = "perintah tidak diberikan";
inline constexpr std::string_view NO_IMAGE = "berkas gambar tidak diberikan";
// Stands for any failure to load the saved settings; config_of does not pass on the underlying
// error.
inline constexpr std::string_view NO_SAVED_PRINTER =
    "printer tidak diberikan (--kind, --target) dan belum ada printer tersimpan (printer.json)";

// What `required` names when an option is missing.
inline constexpr std::string_view PRINTER_KIND = "jenis printer";
inline constexpr std::string_view PRINTER_TARGET = "tujuan printer";
inline constexpr std::string_view OUTPUT_FILE = "berkas keluaran";

inline std::string unknown_command(std::string_view name) { return "perintah tidak dikenal: " + std::string(name); }
inline std::string missing_value(std::string_view option) {
    return "nilai untuk " + std::string(option) + " tidak diberikan";
}
inline std::string unknown_option(std::string_view option) { return "pilihan tidak dikenal: " + std::string(option); }
// `what` is one of the nouns above: PRINTER_KIND with --kind gives "jenis printer (--kind) tidak
// diberikan".
inline std::string missing_option(std::string_view what, std::string_view option) {
    return std::string(what) + " (" + std::string(option) + ") tidak diberikan";
}
inline std::string bad_number(std::string_view option) { return "angka tidak valid untuk " + std::string(option); }
inline std::string bad_settings(std::string_view reason) {
    return "setelan printer tidak valid: " + std::string(reason);
}
inline std::string read_failed(std::string_view path) { return "gagal membaca " + std::string(path); }
inline std::string write_failed(std::string_view path, std::string_view reason) {
    return "gagal menulis " + std::string(path) + ": " + std::string(reason);
}

inline std::string version_line(std::string_view version) { return "qova-receipt " + std::string(version) + "\n"; }
inline std::string printer_line(std::string_view kind, std::string_view target) {
    return "Printer " + std::string(kind) + " " + std::string(target) + "\n";
}

// After a job went out: what was sent where, one line, the same in both editions.
inline constexpr std::string_view SENT_RECEIPT = "Struk";
inline constexpr std::string_view SENT_DRAWER = "Perintah buka laci";
inline constexpr std::string_view SENT_TEST_PAGE = "Struk uji";
// A single copy adds no count; for 3 copies to a system printer called Kasir, SENT_RECEIPT gives
// "Struk terkirim ke printer system Kasir (3 salinan)".
inline std::string sent_line(std::string_view what, std::string_view kind, std::string_view target, unsigned copies) {
    std::string line = std::string(what) + " terkirim ke printer " + std::string(kind) + " " + std::string(target);
    if (copies > 1) line += " (" + std::to_string(copies) + " salinan)";
    return line + "\n";
}
// Takes the place of sent_line when test-page writes to -o.
inline std::string written_line(std::string_view what, std::string_view path) {
    return std::string(what) + " ditulis ke " + std::string(path) + "\n";
}

// Brings its own prefix and newline, unlike the errors above, because receipt_tool_main writes it
// directly from its catch block.
inline std::string internal_error(std::string_view detail) {
    return "qova-receipt: terjadi kesalahan internal: " + std::string(detail) + "\n";
}

}  // namespace qova::app::receipt_tool_messages
