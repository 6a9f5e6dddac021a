/*
 * Stores each account's device secret in the credential store and keeps the account list in step
 * with it. Saving, reading and forgetting all derive the store entry from the e-mail in the same
 * way, so a different letter case reaches the same secret. Secrets are turned into UTF-16 bytes on
 * the way in and checked when turned back. Saving and forgetting touch the store first and the
 * list second, so a store failure leaves the list unchanged.
 */
#include "pin/pin_vault.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/text.hpp"
#include "pin/messages.hpp"
#include "pin/pin_accounts.hpp"

namespace qova::pin {

namespace {

constexpr std::size_t DEVICE_SECRET_BYTES = 43;
constexpr std::size_t MAX_USER_NAME = 513;
constexpr std::size_t MAX_TARGET = 32767;
constexpr std::size_t MAX_SECRET_UTF16_BYTES = 2560;

std::string too_long(std::string_view attribute, std::size_t limit) {
    return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " + std::to_string(limit) +
           " chars";
}

// Full Unicode lower-casing (not only A-Z), without a locale's special rules.
std::string unicode_lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace

Result<PinCredential> pin_credential(std::string_view email) {
    PinCredential credential;
    credential.account_key = unicode_lower(email);
    credential.target = credential.account_key + "." + std::string(PIN_SERVICE);
    // Sizes are UTF-8 bytes after lower-casing, so an accented letter counts as two or more. The
    // suffix adds 29 bytes, which makes the target of a 513-byte key 542 bytes long.
    if (credential.account_key.size() > MAX_USER_NAME) return fail(too_long("username", MAX_USER_NAME));
    if (credential.target.size() > MAX_TARGET) return fail(too_long("target", MAX_TARGET));
    return credential;
}

std::vector<std::uint8_t> utf16le_blob(std::string_view utf8) {
    const auto text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    std::vector<std::uint8_t> blob;
    blob.reserve(static_cast<std::size_t>(text.length()) * 2);
    for (std::int32_t i = 0; i < text.length(); ++i) {
        const char16_t unit = text.charAt(i);
        // The low byte goes first whatever the machine's own byte order: "A" (0x0041) becomes 41
        // 00.
        blob.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        blob.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return blob;
}

Result<std::string> text_from_utf16le(const std::vector<std::uint8_t>& blob) {
    // The loop below reads bytes in pairs, so an odd length would take it past the end.
    if (blob.size() % 2 != 0) return fail("odd number of bytes");
    icu::UnicodeString text;
    for (std::size_t i = 0; i < blob.size(); i += 2) {
        text.append(static_cast<char16_t>(blob[i] | (blob[i + 1] << 8)));
    }
    // Checked before the conversion, because toUTF8String would put U+FFFD for a lone surrogate
    // and return a changed secret as if it were good.
    for (std::int32_t i = 0; i < text.length(); ++i) {
        const char16_t unit = text.charAt(i);
        if (U16_IS_LEAD(unit) && i + 1 < text.length() && U16_IS_TRAIL(text.charAt(i + 1))) {
            // Steps over the trail half of a valid pair, which would otherwise be rejected as
            // unpaired on the next round.
            ++i;
        } else if (U16_IS_SURROGATE(unit)) {
            return fail("unpaired surrogate");
        }
    }
    std::string out;
    text.toUTF8String(out);
    return out;
}

Status PinVault::save(const PinAccount& account, std::string_view device_secret) {
    // Trimming only tests for a blank e-mail; the key and the list take it as given. The secret's
    // length is counted in bytes and must match exactly.
    if (trim_unicode_whitespace(account.email).empty() || device_secret.size() != DEVICE_SECRET_BYTES) {
        return fail(std::string(messages::INCOMPLETE));
    }
    auto credential = pin_credential(account.email);
    if (!credential) return tl::unexpected(credential.error());
    const auto blob = utf16le_blob(device_secret);
    if (blob.size() > MAX_SECRET_UTF16_BYTES)
        return fail(too_long("password encoded as UTF-16", MAX_SECRET_UTF16_BYTES));
    // Written before the list, so a failure here does not leave a newly listed account without its
    // secret.
    if (auto written = m_store.write(credential->target, credential->account_key, blob); !written) {
        return fail(messages::secret_save_failed(written.error().text));
    }
    // The secret stays stored even when the list cannot be written.
    return remember_and_save(account, m_data_dir);
}

Result<std::string> PinVault::secret(std::string_view email) {
    auto credential = pin_credential(email);
    if (!credential) return tl::unexpected(credential.error());
    auto blob = m_store.read(credential->target);
    if (!blob) {
        // A locked keyring is no reason to set the PIN up again: the cashier is told to
        // unlock it instead.
        return fail(std::string(blob.error().kind == platform::CredentialFailure::NoAccess
                                    ? messages::KEYRING_LOCKED
                                    : messages::SECRET_NOT_FOUND));
    }
    auto text = text_from_utf16le(*blob);
    // A blob that cannot be decoded is reported like a missing one, which points the cashier to
    // signing in with Google.
    if (!text) return fail(std::string(messages::SECRET_NOT_FOUND));
    return *text;
}

Status PinVault::forget(std::string_view email) {
    auto credential = pin_credential(email);
    if (!credential) return tl::unexpected(credential.error());
    // A secret that is already gone counts as removed, so its list entry can still be cleared.
    // After any other failure the account stays listed and forgetting it can be tried again.
    if (auto removed = m_store.remove(credential->target);
        !removed && removed.error().kind != platform::CredentialFailure::NotFound) {
        return fail(removed.error().text);
    }
    return forget_and_save(email, m_data_dir);
}

}  // namespace qova::pin
