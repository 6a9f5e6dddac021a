#pragma once

// The list of PIN accounts remembered on this computer (pin-accounts.json). Secrets
// never enter this file.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "pin/pin_account.hpp"
#include "platform/app_data_dir.hpp"

namespace qova::pin {

using PinAccounts = std::vector<PinAccount>;

[[nodiscard]] Result<std::filesystem::path> pin_accounts_path(const DataDirResolver& data_dir);

// Any fault (no directory, no file, bad JSON, a byte order mark, a name given twice in
// one object, not exactly one array of valid accounts) reads as the empty list.
PinAccounts load_pin_accounts(const DataDirResolver& data_dir);

// Replaces the file whole: a failed save leaves the previous list intact.
[[nodiscard]] Status save_pin_accounts(const PinAccounts& accounts, const DataDirResolver& data_dir);

// The exact file text: two-space indentation, null for none, no final newline.
std::string pin_accounts_file_text(const PinAccounts& accounts);

// E-mails match ASCII-case-insensitively; every other byte must be equal.
bool same_email(std::string_view a, std::string_view b);

void remember_pin_account(PinAccounts& accounts, PinAccount account);
void forget_pin_account(PinAccounts& accounts, std::string_view email);

// Load, change, save: the list side of saving and forgetting a PIN.
[[nodiscard]] Status remember_and_save(const PinAccount& account, const DataDirResolver& data_dir);
[[nodiscard]] Status forget_and_save(std::string_view email, const DataDirResolver& data_dir);

Json pin_accounts_to_json(const PinAccounts& accounts);

}  // namespace qova::pin
