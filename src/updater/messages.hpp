#pragma once

// What the cashier reads about updates.

#include <string>
#include <string_view>

namespace qova::updater::messages {

inline constexpr std::string_view AVAILABLE_TITLE = "Pembaruan QOVA POS";
inline constexpr std::string_view FAILED_TITLE = "Pembaruan gagal";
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

inline std::string log_line(std::string_view message) { return "pembaruan: " + std::string(message); }

}  // namespace qova::updater::messages
