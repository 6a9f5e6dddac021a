/*
 * Holds the texts that AuthState returns as errors or puts in a poll() result.
 */
#pragma once

// What the cashier reads during the Google sign-in handoff.

#include <string>
#include <string_view>

namespace qova::auth::messages {

inline constexpr std::string_view NOT_WAITING = "Klik Masuk dengan Google dulu, lalu tempel kodenya.";
// A refused paste gives this text twice: as the error of submit() and in the next poll().
inline constexpr std::string_view CODE_MISMATCH =
    "Kode login tidak cocok dengan permintaan ini. Klik Masuk dengan Google lagi.";
inline constexpr std::string_view TIMED_OUT = "Waktu login habis. Klik Masuk dengan Google lagi.";

inline std::string browser_failed(std::string_view reason) {
    return "tidak bisa membuka browser: " + std::string(reason);
}

}  // namespace qova::auth::messages
