#pragma once

// Per-device PIN secrets in the operating system's credential store, one entry per
// account, kept in step with the account list.

#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "pin/pin_account.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/credential_store.hpp"

namespace qova::pin {

inline constexpr std::string_view PIN_SERVICE = "com.qovashop.pos.desktop.pin";

// Where one account's secret lives. Entries written by earlier installations use the
// same key, target name and user name.
struct PinCredential {
    std::string account_key;  // the e-mail, fully Unicode lower-cased
    std::string target;       // account_key + "." + PIN_SERVICE
};

// Checks the store's limits; the error is the credential layer's text.
[[nodiscard]] Result<PinCredential> pin_credential(std::string_view email);

// The secret as the store keeps it: UTF-16 little-endian, no terminator.
std::vector<std::uint8_t> utf16le_blob(std::string_view utf8);
// Fails on an odd length or unpaired surrogates.
[[nodiscard]] Result<std::string> text_from_utf16le(const std::vector<std::uint8_t>& blob);

class PinVault {
public:
    PinVault(platform::CredentialStore& store, DataDirResolver data_dir)
        : m_store(store), m_data_dir(std::move(data_dir)) {}

    [[nodiscard]] Status save(const PinAccount& account, std::string_view device_secret);
    [[nodiscard]] Result<std::string> secret(std::string_view email);
    [[nodiscard]] Status forget(std::string_view email);

private:
    platform::CredentialStore& m_store;
    DataDirResolver m_data_dir;
};

}  // namespace qova::pin
