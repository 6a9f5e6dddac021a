/*
 * Keeps the remembered accounts in one JSON file, the latest remembered first. A change loads the
 * whole list, edits it in memory and writes it all back; nothing is cached between calls. Loading
 * has no error to report, while saving returns one when the directory or the write fails. Entries
 * are matched by e-mail through one comparison, which remembering and forgetting share.
 */
#include "pin/pin_accounts.hpp"

#include <algorithm>

#include "common/file_text.hpp"
#include "common/strict_json.hpp"
#include "pin/messages.hpp"
#include "platform/file_replace.hpp"

namespace qova::pin {

Result<std::filesystem::path> pin_accounts_path(const DataDirResolver& data_dir) {
    auto dir = data_dir();
    if (!dir) return dir;
    return *dir / "pin-accounts.json";
}

PinAccounts load_pin_accounts(const DataDirResolver& data_dir) {
    const auto path = pin_accounts_path(data_dir);
    if (!path) return {};
    const auto text = read_file_text(*path);
    if (!text) return {};
    const auto json = parse_strict_json(*text);
    if (!json || !json->is_array()) return {};
    PinAccounts accounts;
    for (const auto& item : *json) {
        auto account = pin_account_from_json(item);
        if (!account) return {};  // one bad entry empties the whole list
        accounts.push_back(std::move(*account));
    }
    return accounts;
}

Json pin_accounts_to_json(const PinAccounts& accounts) {
    Json list = Json::array();
    for (const auto& account : accounts) list.push_back(pin_account_to_json(account));
    return list;
}

std::string pin_accounts_file_text(const PinAccounts& accounts) {
    // With `replace`, invalid UTF-8 in a name is written as U+FFFD; the default handler would
    // throw out of the save.
    return pin_accounts_to_json(accounts).dump(2, ' ', false, Json::error_handler_t::replace);
}

Status save_pin_accounts(const PinAccounts& accounts, const DataDirResolver& data_dir) {
    const auto path = pin_accounts_path(data_dir);
    if (!path) return tl::unexpected(path.error());
    if (auto written = platform::replace_file_contents(*path, pin_accounts_file_text(accounts)); !written) {
        return fail(messages::list_save_failed(written.error()));
    }
    return {};
}

bool same_email(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because this form of std::equal reads as many characters from
    // `b` as `a` has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

void remember_pin_account(PinAccounts& accounts, PinAccount account) {
    // Removing the old entry first keeps one entry per e-mail and moves it to the front:
    // remembering A in [B, A] gives [A, B]. It must also come before the move below, which empties
    // `account`.
    forget_pin_account(accounts, account.email);
    accounts.insert(accounts.begin(), std::move(account));
}

void forget_pin_account(PinAccounts& accounts, std::string_view email) {
    // Removes every match, and leaves the list as it was when there is none.
    std::erase_if(accounts, [&](const PinAccount& a) { return same_email(a.email, email); });
}

Status remember_and_save(const PinAccount& account, const DataDirResolver& data_dir) {
    auto accounts = load_pin_accounts(data_dir);
    remember_pin_account(accounts, account);
    return save_pin_accounts(accounts, data_dir);
}

Status forget_and_save(std::string_view email, const DataDirResolver& data_dir) {
    // The file is written even when no entry matched; an empty list is saved as [].
    auto accounts = load_pin_accounts(data_dir);
    forget_pin_account(accounts, email);
    return save_pin_accounts(accounts, data_dir);
}

}  // namespace qova::pin
