#pragma once

// What qova-receipt says to the technician at the command line.

#include <string>
#include <string_view>

namespace qova::app::receipt_tool_messages {

inline constexpr std::string_view USAGE =
    "Pemakaian:\n"
    "  qova-receipt encode GAMBAR.png --paper 58|80 [--no-cut] -o KELUARAN.bin\n"
    "  qova-receipt preview GAMBAR.png --paper 58|80 -o KELUARAN.png\n"
    "  qova-receipt print GAMBAR.png --kind network|system|serial --target TUJUAN [--paper 58|80]\n"
    "               [--copies N] [--drawer] [--no-cut] [--baud B]\n"
    "  qova-receipt drawer --kind network|system|serial --target TUJUAN [--baud B]\n"
    "  qova-receipt list\n";

inline constexpr std::string_view NO_COMMAND = "perintah tidak diberikan";
inline constexpr std::string_view NO_IMAGE = "berkas gambar tidak diberikan";

// What `required` names when an option is missing.
inline constexpr std::string_view PRINTER_KIND = "jenis printer";
inline constexpr std::string_view PRINTER_TARGET = "tujuan printer";
inline constexpr std::string_view OUTPUT_FILE = "berkas keluaran";

inline std::string unknown_command(std::string_view name) { return "perintah tidak dikenal: " + std::string(name); }
inline std::string missing_value(std::string_view option) {
    return "nilai untuk " + std::string(option) + " tidak diberikan";
}
inline std::string unknown_option(std::string_view option) { return "pilihan tidak dikenal: " + std::string(option); }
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

inline std::string internal_error(std::string_view detail) {
    return "qova-receipt: terjadi kesalahan internal: " + std::string(detail) + "\n";
}

}  // namespace qova::app::receipt_tool_messages
