#pragma once

// What the cashier reads when PIN sign-in data cannot be kept or found.

#include <string>
#include <string_view>

#include "common/app_identity.hpp"

namespace qova::pin::messages {

inline constexpr std::string_view INCOMPLETE = "data PIN tidak lengkap";
inline constexpr std::string_view SECRET_NOT_FOUND =
    "PIN untuk akun ini tidak ditemukan di komputer ini. Masuk dengan Google.";
// The keyring stayed locked (its unlock prompt was closed) or cannot be reached.
inline constexpr std::string_view KEYRING_LOCKED =
    "Keyring di komputer ini terkunci atau tidak bisa dibuka. Buka kunci keyring lalu coba lagi, atau masuk dengan "
    "Google.";

inline std::string list_save_failed(std::string_view os_error) {
    return "gagal menyimpan akun PIN: " + std::string(os_error);
}

inline std::string secret_save_failed(std::string_view store_error) {
    return "gagal menyimpan ke " + std::string(CREDENTIAL_STORE_NAME) + ": " + std::string(store_error);
}

}  // namespace qova::pin::messages
