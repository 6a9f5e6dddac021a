/*
 * Tests how the vault keeps two records in step: the secret in a credential store, here the
 * in-memory fake, and the account row in pin-accounts.json. Saving validates, then writes the
 * secret, then the row; forgetting a secret the store refuses to delete leaves the row alone.
 * Tests make the store fail through its `failure` field and the list fail by blocking its path,
 * then inspect both sides. The remaining cases cover how keys and blobs are encoded and which
 * message each store failure becomes.
 */
#include "pin/pin_vault.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/app_identity.hpp"
#include "fake_credential_store.hpp"
#include "pin/pin_accounts.hpp"
#include "temp_dir.hpp"

namespace {

using namespace qova;
using namespace qova::pin;
namespace fs = std::filesystem;

// 43 characters is the length that saving accepts; 42 and 44 are refused below.
const std::string SECRET(43, 's');
const std::string NOT_FOUND = "PIN untuk akun ini tidak ditemukan di komputer ini. Masuk dengan Google.";
const std::string LOCKED =
    "Keyring di komputer ini terkunci atau tidak bisa dibuka. Buka kunci keyring lalu coba lagi, atau masuk dengan "
    "Google.";

class PinVaultTest : public ::testing::Test {
protected:
    test_support::TempDir temp;
    const fs::path& dir = temp.path();
    DataDirResolver resolver() { return temp.resolver(); }

    fakes::FakeCredentialStore store;
};

TEST_F(PinVaultTest, CredentialKeyIsTheFullyLowerCasedAddress) {
    const auto credential = pin_credential("\xC3\x89LISE.Kasir@TOKO.id");  // "ELISE" with an acute E
    ASSERT_TRUE(credential.has_value());
    // Unlike the comparison of rows in the account list, which folds ASCII letters only, the key
    // also lowers the accented letter: C3 89 becomes C3 A9.
    EXPECT_EQ(credential->account_key, "\xC3\xA9lise.kasir@toko.id");
    EXPECT_EQ(credential->target, "\xC3\xA9lise.kasir@toko.id.com.qovashop.pos.desktop.pin");
    // The limit is inclusive: 513 characters pass and 514 fail.
    EXPECT_EQ(pin_credential(std::string(514, 'a')).error(),
              "Attribute 'username' is longer than platform limit of 513 chars");
    EXPECT_TRUE(pin_credential(std::string(513, 'a')).has_value());
}

TEST_F(PinVaultTest, SecretsTravelAsUtf16LittleEndian) {
    EXPECT_EQ(utf16le_blob("A\xC3\xA9"), (std::vector<std::uint8_t>{'A', 0, 0xE9, 0}));
    // A character beyond U+FFFF takes two units: D83D DE00, stored low byte first as 3D D8 00 DE,
    // decodes to the four UTF-8 bytes of U+1F600.
    EXPECT_EQ(*text_from_utf16le({'A', 0, 0x3D, 0xD8, 0x00, 0xDE}), "A\xF0\x9F\x98\x80");
    // Decoding refuses an odd number of bytes, and below a high surrogate with no partner, instead
    // of returning part of the text.
    EXPECT_FALSE(text_from_utf16le({'A', 0, 'B'}).has_value());
    EXPECT_FALSE(text_from_utf16le({0x3D, 0xD8}).has_value());
}

TEST_F(PinVaultTest, SaveChecksFirstThenStoresThenRemembers) {
    PinVault vault(store, resolver());
    // A blank address and secrets one character too short or too long all get the same error,
    // before the store or the file is touched.
    for (const auto& [email, secret] :
         {std::pair{std::string(" \t "), SECRET}, std::pair{std::string("a@x.id"), std::string(42, 's')},
          std::pair{std::string("a@x.id"), std::string(44, 's')}}) {
        EXPECT_EQ(vault.save({email, std::nullopt, std::nullopt}, secret).error(), "data PIN tidak lengkap");
    }
    EXPECT_TRUE(store.entries.empty());
    EXPECT_FALSE(fs::exists(dir / "pin-accounts.json"));

    ASSERT_TRUE(vault.save({" Kasir@Toko.id ", "Kasir", std::nullopt}, SECRET).has_value());
    const auto& entry = store.entries.at(" kasir@toko.id .com.qovashop.pos.desktop.pin");
    EXPECT_EQ(entry.user_name, " kasir@toko.id ");
    EXPECT_EQ(entry.blob, utf16le_blob(SECRET));
    // The list keeps the address as typed, while the store's key and user name are lower-cased;
    // neither is trimmed.
    EXPECT_EQ(load_pin_accounts(resolver()).front().email, " Kasir@Toko.id ");
    EXPECT_EQ(vault.secret("kasir@toko.id").error(), NOT_FOUND);  // spaces are part of the key
    EXPECT_EQ(*vault.secret(" KASIR@toko.ID "), SECRET);

    // The same address in another letter case overwrites one entry and one row.
    ASSERT_TRUE(vault.save({" kasir@TOKO.id ", "Baru", std::nullopt}, std::string(43, 't')).has_value());
    EXPECT_EQ(store.entries.size(), 1u);
    EXPECT_EQ(load_pin_accounts(resolver()), (PinAccounts{{" kasir@TOKO.id ", "Baru", std::nullopt}}));
}

TEST_F(PinVaultTest, FailuresLeaveTheOtherSideAsItWas) {
    PinVault vault(store, resolver());
    store.failure =
        platform::CredentialError{platform::CredentialFailure::NoAccess, platform::no_access_text("no session bus")};
    // The store by the name the edition's users know it by: Keyring, Credential Manager.
    EXPECT_EQ(vault.save({"a@x.id", std::nullopt, std::nullopt}, SECRET).error(),
              "gagal menyimpan ke " + std::string(CREDENTIAL_STORE_NAME) +
                  ": Couldn't access platform secure storage: no session bus");
    // The secret is written before the list, so a refused write never leaves a row without its
    // secret.
    EXPECT_FALSE(fs::exists(dir / "pin-accounts.json"));
    store.failure.reset();

    ASSERT_TRUE(vault.save({"a@x.id", std::nullopt, std::nullopt}, SECRET).has_value());
    const std::string list = pin_accounts_file_text(load_pin_accounts(resolver()));

    // A store that refuses the deletion: the list stays.
    store.failure =
        platform::CredentialError{platform::CredentialFailure::Other, platform::other_failure_text("denied")};
    // Forgetting passes the store's text on unchanged, whereas saving puts its own prefix before
    // it.
    EXPECT_EQ(vault.forget("a@x.id").error(), "Platform secure storage failure: denied");
    EXPECT_EQ(pin_accounts_file_text(load_pin_accounts(resolver())), list);
    // The entry still exists here; a read failure of kind Other is reported with the same message
    // as a missing one.
    EXPECT_EQ(vault.secret("a@x.id").error(), NOT_FOUND);
    store.failure.reset();

    // The list cannot be written after a save: the secret stays stored.
    fs::remove(dir / "pin-accounts.json");
    fs::create_directories(dir / "pin-accounts.json" / "keep");
    const auto failed = vault.save({"b@x.id", std::nullopt, std::nullopt}, SECRET);
    EXPECT_EQ(failed.error().rfind("gagal menyimpan akun PIN: ", 0), 0u);
    // Nothing is rolled back: the secret can be read by address although no row lists it.
    EXPECT_EQ(*vault.secret("b@x.id"), SECRET);
}

TEST_F(PinVaultTest, AKeyringThatStaysLockedIsNotAMissingPin) {
    PinVault vault(store, resolver());
    ASSERT_TRUE(vault.save({"a@x.id", std::nullopt, std::nullopt}, SECRET).has_value());
    using platform::CredentialFailure;
    // The kind alone decides the message: both NoAccess texts become LOCKED, and the other kinds
    // become NOT_FOUND.
    const std::pair<platform::CredentialError, std::string> cases[] = {
        {{CredentialFailure::NoAccess, platform::no_access_text("the keyring is locked")}, LOCKED},
        {{CredentialFailure::NoAccess, platform::no_access_text("no session bus")}, LOCKED},
        {{CredentialFailure::NotFound, std::string(platform::NOT_FOUND_TEXT)}, NOT_FOUND},
        {{CredentialFailure::Other, platform::other_failure_text("denied")}, NOT_FOUND},
    };
    for (const auto& [failure, seen] : cases) {
        SCOPED_TRACE(failure.text);
        store.failure = failure;
        EXPECT_EQ(vault.secret("a@x.id").error(), seen);
    }
    store.failure.reset();
    // The failed reads changed nothing, so the secret is readable once the store answers again.
    EXPECT_EQ(*vault.secret("a@x.id"), SECRET);
}

TEST_F(PinVaultTest, ForgetToleratesMissingEntriesAndOddBlobsReadAsNotFound) {
    PinVault vault(store, resolver());
    ASSERT_TRUE(vault.forget("never@x.id").has_value());
    EXPECT_EQ(pin_accounts_file_text(load_pin_accounts(resolver())), "[]");
    ASSERT_TRUE(vault.save({"a@x.id", std::nullopt, std::nullopt}, SECRET).has_value());
    // The 43 ASCII characters take 86 bytes; an 87th makes the length odd, so the blob no longer
    // decodes.
    store.entries.begin()->second.blob.push_back(0x41);
    EXPECT_EQ(vault.secret("a@x.id").error(), NOT_FOUND);
    // Forgetting works on an entry whose blob cannot be decoded, so a damaged one can still be
    // cleared.
    ASSERT_TRUE(vault.forget("A@X.ID").has_value());
    EXPECT_TRUE(store.entries.empty());
    EXPECT_TRUE(load_pin_accounts(resolver()).empty());
}

}  // namespace
