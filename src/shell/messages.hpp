#pragma once

// The shell's own texts: for the cashier, and the diagnostic lines on standard error.

#include <string>
#include <string_view>

namespace qova::shell::messages {

inline constexpr std::string_view ONLY_WEB_LINKS = "hanya tautan http/https";
inline constexpr std::string_view STARTUP_FAILED = "gagal menjalankan QOVA POS";

inline std::string open_failed(std::string_view url, std::string_view reason) {
    return "gagal membuka " + std::string(url) + ": " + std::string(reason);
}

inline std::string download_failed(std::string_view url) { return "unduhan gagal: " + std::string(url); }

inline std::string window_state_not_saved(std::string_view reason) {
    return "gagal menyimpan posisi jendela: " + std::string(reason);
}

// `display` is the display that could not be opened, empty when none was named.
inline std::string no_display(std::string_view display) {
    return "tidak bisa membuka layar" + (display.empty() ? std::string() : " " + std::string(display));
}

inline std::string window_not_created(std::string_view reason) {
    return "jendela tidak dapat dibuat: " + std::string(reason);
}

inline std::string startup_failed(std::string_view reason) {
    return std::string(STARTUP_FAILED) + ": " + std::string(reason);
}

}  // namespace qova::shell::messages
