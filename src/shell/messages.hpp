#pragma once

// The shell's own texts: for the cashier, and the diagnostic lines on standard error.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/gui.hpp"
#include "platform/single_instance.hpp"

namespace qova::shell::messages {

inline constexpr std::string_view ONLY_WEB_LINKS = "hanya tautan http/https";
inline constexpr std::string_view STARTUP_FAILED = "gagal menjalankan QOVA POS";

// A page can make addresses of any length; a diagnostic line shows the start of one and
// how long it was, cut where a UTF-8 character begins.
inline constexpr std::size_t DIAGNOSTIC_URL_LIMIT = 512;
inline std::string diagnostic_url(std::string_view url) {
    if (url.size() <= DIAGNOSTIC_URL_LIMIT) return std::string(url);
    std::size_t cut = DIAGNOSTIC_URL_LIMIT;
    while (cut > 0 && (static_cast<unsigned char>(url[cut]) & 0xC0) == 0x80) --cut;
    return std::string(url.substr(0, cut)) + "... (" + std::to_string(url.size()) + " byte)";
}

inline std::string open_failed(std::string_view url, std::string_view reason) {
    return "gagal membuka " + diagnostic_url(url) + ": " + std::string(reason);
}

inline std::string download_failed(std::string_view url) { return "unduhan gagal: " + diagnostic_url(url); }

inline std::string window_state_not_saved(std::string_view reason) {
    return "gagal menyimpan posisi jendela: " + std::string(reason);
}

// `display` is the display that could not be opened, empty when none was named.
inline std::string no_display(std::string_view display) {
    return "tidak bisa membuka layar" + (display.empty() ? std::string() : " " + std::string(display));
}

// Where a shop computer without the WebView2 Runtime gets it from its maker.
inline constexpr std::string_view WEBVIEW_RUNTIME_URL = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

inline std::string no_webview(std::string_view reason) {
    return "WebView2 Runtime tidak ditemukan (" + std::string(reason) + "). Pasang WebView2 Runtime dari " +
           std::string(WEBVIEW_RUNTIME_URL) + ", lalu buka QOVA POS lagi.";
}

inline std::string window_not_created(std::string_view reason) {
    return "jendela tidak dapat dibuat: " + std::string(reason);
}

inline std::string popup_not_created(std::string_view reason) {
    return "jendela sembulan tidak dapat dibuat: " + std::string(reason);
}

// Why a launch could neither hand its arguments over nor run as the one instance.
inline std::string single_instance_failed(const platform::InstanceError& error) {
    switch (error.kind) {
        case platform::InstanceErrorKind::NotAnswering:
            return "QOVA POS sudah berjalan tetapi tidak menjawab. Tunggu sebentar, lalu coba lagi.";
        case platform::InstanceErrorKind::Failed:
            break;
    }
    return "tidak bisa memeriksa QOVA POS yang sedang berjalan: " + error.detail;
}

// The question about a page that does not answer, and its two buttons: the first
// (the default) ends the page and loads it again.
inline constexpr std::string_view HANG_QUESTION = "Halaman kasir tidak merespons.";
inline constexpr std::string_view HANG_RELOAD = "Muat ulang";
inline constexpr std::string_view HANG_WAIT = "Tunggu";

inline std::string_view engine_exit(platform::EngineExit exit) {
    switch (exit) {
        case platform::EngineExit::Crashed:
            return "proses halaman mogok";
        case platform::EngineExit::OutOfMemory:
            return "proses halaman kehabisan memori";
        case platform::EngineExit::EndedByShell:
            return "proses halaman dihentikan oleh QOVA POS";
        case platform::EngineExit::BrowserGone:
            return "proses peramban berhenti";
    }
    return "proses halaman berhenti";
}

inline std::string engine_recovering(platform::EngineExit exit, std::string_view url) {
    return std::string(engine_exit(exit)) + ": memuat ulang " + diagnostic_url(url);
}

inline std::string engine_recoveries_spent(platform::EngineExit exit, std::size_t recoveries, long seconds) {
    return std::string(engine_exit(exit)) + " lagi setelah " + std::to_string(recoveries) + " kali pulih dalam " +
           std::to_string(seconds) + " detik: menunggu di halaman pemuat";
}

inline std::string page_unresponsive(long seconds) {
    return "halaman kasir tidak merespons selama " + std::to_string(seconds) + " detik";
}

inline constexpr std::string_view PAGE_RESPONSIVE_AGAIN = "halaman kasir merespons lagi";
inline constexpr std::string_view HUNG_PAGE_RELOADED = "halaman kasir yang tidak merespons dimuat ulang";

inline std::string page_load_failed(std::string_view url, std::string_view detail) {
    return "gagal memuat " + diagnostic_url(url) + ": " + std::string(detail) + "; menunggu server";
}

inline std::string startup_failed(std::string_view reason) {
    return std::string(STARTUP_FAILED) + ": " + std::string(reason);
}

// The log's first line of a run.
inline std::string started(std::string_view version, std::string_view platform, std::string_view arch,
                           std::string_view engine) {
    return "mulai: QOVA POS " + std::string(version) + ", " + std::string(platform) + " " + std::string(arch) + ", " +
           std::string(engine);
}

inline std::string old_downloads_removed(int count) {
    return "pembaruan: " + std::to_string(count) + " installer lama dihapus dari folder sementara";
}

// The new program of an update runs; the installer may now let the old one go.
inline std::string update_confirmed(std::string_view version) {
    return "pembaruan: versi " + std::string(version) + " berjalan";
}

}  // namespace qova::shell::messages
