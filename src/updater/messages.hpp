/*
 * Builds the Indonesian texts of an update check by plain concatenation, keeping no state. The
 * pieces nest: release notes become a paragraph inside the offer, the reason for a failed install
 * goes into the failure dialog, and log texts get their prefix last. Fragments that follow a colon
 * start in lower case and end without a full stop, so new ones should read the same way.
 */
#pragma once

// What the cashier reads about updates.

#include <string>
#include <string_view>

namespace qova::updater::messages {

inline constexpr std::string_view AVAILABLE_TITLE = "Pembaruan QOVA POS";
inline constexpr std::string_view FAILED_TITLE = "Pembaruan gagal";
// The updater passes this as the first button and UPDATE_NOW as the second, and installs only on
// the second-button answer. Swapping the two would make postponing install.
inline constexpr std::string_view LATER = "Nanti";
inline constexpr std::string_view UPDATE_NOW = "Perbarui sekarang";
inline constexpr std::string_view OK = "OK";

inline std::string latest(std::string_view installed) {
    return "QOVA POS sudah versi terbaru (" + std::string(installed) + ").";
}

inline std::string available(std::string_view offered, std::string_view installed, std::string_view notes_part) {
    return "QOVA POS versi " + std::string(offered) + " sudah tersedia (terpasang: " + std::string(installed) + ")." +
           std::string(notes_part) +
           "\n\nPerbarui sekarang? Aplikasi ditutup lalu dibuka lagi, keranjang tetap tersimpan.";
}

// Brings its own blank line and heading, even for empty notes. The updater therefore calls it only
// when trimming leaves some text, and otherwise passes an empty part to available().
inline std::string notes_part(std::string_view trimmed_notes) {
    return "\n\nYang baru:\n" + std::string(trimmed_notes);
}

inline std::string failed(std::string_view reason, std::string_view download_page) {
    return "Pembaruan tidak bisa dipasang: " + std::string(reason) + "\n\nUnduh installer terbaru di " +
           std::string(download_page);
}

inline std::string not_this_release(std::string_view offered, std::string_view platform_key) {
    return "berkas yang diunduh bukan rilis QOVA POS " + std::string(offered) + " untuk " + std::string(platform_key);
}

inline std::string start_failed(std::string_view reason) {
    return "gagal menjalankan versi baru: " + std::string(reason);
}

inline std::string check_failed(std::string_view reason) {
    return "tidak bisa memeriksa pembaruan: " + std::string(reason);
}

// What the log says of a check that went well.
inline constexpr std::string_view BUSY_NOTE = "pemeriksaan lain masih berjalan";
inline std::string latest_note(std::string_view installed) {
    return "sudah versi terbaru (" + std::string(installed) + ")";
}
inline std::string postponed_note(std::string_view offered) {
    return "versi " + std::string(offered) + " tersedia, ditunda";
}

// What the log says of the new program of an update, as the old one saw it.
inline std::string new_program_line(bool confirmed, bool ended_first, bool restored) {
    // A confirmed start settles the line and the other flags are not read. Otherwise they combine:
    // ended_first true with restored false gives "versi baru berhenti sebelum berjalan; versi lama
    // tidak bisa dipasang kembali".
    if (confirmed) return "versi baru berjalan; versi lama dilepas";
    std::string line = ended_first ? "versi baru berhenti sebelum berjalan"
                                   : "versi baru tidak menjawab dalam 30 detik dan dihentikan";
    return line +
           (restored ? "; versi lama dipasang kembali dan dijalankan" : "; versi lama tidak bisa dipasang kembali");
}

inline std::string log_line(std::string_view message) { return "pembaruan: " + std::string(message); }

}  // namespace qova::updater::messages
