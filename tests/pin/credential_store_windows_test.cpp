// The PIN vault against the real Credential Manager (Wine's, in the build's prefix).
// Every entry a test makes carries this process's id and is removed by the test.

#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <wincred.h>

#include <string>

#include "pin/pin_accounts.hpp"
#include "pin/pin_vault.hpp"
#include "platform/windows/credential_failure.hpp"
#include "temp_dir.hpp"

namespace {

using namespace qova;
using namespace qova::pin;

const std::string SECRET = "AAAAaaaa0000____----bbbbBBBB1111cccc2222ddd";
const std::string NOT_FOUND = "PIN untuk akun ini tidak ditemukan di komputer ini. Masuk dengan Google.";

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (const auto byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        out += digits;
    }
    return out;
}

// What Credential Manager holds for a target, read without the shell's code.
struct StoredCredential {
    DWORD type = 0;
    DWORD persist = 0;
    DWORD attribute_count = 0;
    std::wstring target;
    std::wstring user_name;
    std::wstring alias;
    std::vector<std::uint8_t> blob;
};

std::optional<StoredCredential> stored(const std::string& target) {
    PCREDENTIALW credential = nullptr;
    if (!::CredReadW(wide(target).c_str(), CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
    StoredCredential out;
    out.type = credential->Type;
    out.persist = credential->Persist;
    out.attribute_count = credential->AttributeCount;
    out.target = credential->TargetName;
    out.user_name = credential->UserName ? credential->UserName : L"";
    out.alias = credential->TargetAlias ? credential->TargetAlias : L"";
    out.blob.assign(credential->CredentialBlob, credential->CredentialBlob + credential->CredentialBlobSize);
    ::CredFree(credential);
    return out;
}

// Reads `target` in another process; its exit code says what it found.
int probe(const std::string& target, const std::vector<std::uint8_t>& blob) {
    std::wstring command = L"\"" QOVA_CREDENTIAL_PROBE L"\" \"" + wide(target) + L"\" \"" + wide(hex(blob)) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return -1;
    }
    ::WaitForSingleObject(process.hProcess, 30000);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

class CredentialManager : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& target : made) ::CredDeleteW(wide(target).c_str(), CRED_TYPE_GENERIC, 0);
    }
    // An address of this process only, so that test programs run at once never meet.
    std::string address(const std::string& name) {
        const std::string email = name + "." + std::to_string(::GetCurrentProcessId()) + "@Toko.ID";
        made.push_back(pin_credential(email)->target);
        return email;
    }

    std::vector<std::string> made;
    test_support::TempDir temp;
    std::unique_ptr<platform::CredentialStore> store = platform::make_credential_store();
    PinVault vault{*store, temp.resolver()};
};

TEST_F(CredentialManager, SaveReadOverwriteForget) {
    const std::string email = address("Kasir.Satu");
    const auto credential = *pin_credential(email);
    ASSERT_TRUE(vault.save({email, "Kasir Satu", std::nullopt}, SECRET).has_value());

    // The layout entries of earlier installations have, read back as Windows keeps it.
    const auto entry = stored(credential.target);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(entry->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(entry->target, wide(credential.target));
    EXPECT_EQ(entry->user_name, wide(credential.account_key));
    EXPECT_EQ(entry->attribute_count, 0u);
    EXPECT_TRUE(entry->alias.empty());
    EXPECT_EQ(entry->blob, utf16le_blob(SECRET));
    EXPECT_EQ(entry->blob.size(), 86u);
    EXPECT_EQ(entry->blob[0], 'A');
    EXPECT_EQ(entry->blob[1], 0);

    // Another process finds it: the entry lives in the store, not in this process.
    EXPECT_EQ(probe(credential.target, utf16le_blob(SECRET)), 0);

    std::string upper = email;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(*vault.secret(upper), SECRET);

    const std::string newer(43, 'Z');
    ASSERT_TRUE(vault.save({upper, std::nullopt, std::nullopt}, newer).has_value());
    EXPECT_EQ(stored(credential.target)->blob, utf16le_blob(newer));
    EXPECT_EQ(*vault.secret(email), newer);
    EXPECT_EQ(load_pin_accounts(temp.resolver()).size(), 1u);

    ASSERT_TRUE(vault.forget(email).has_value());
    EXPECT_FALSE(stored(credential.target).has_value());
    EXPECT_EQ(probe(credential.target, {}), 2);
    EXPECT_EQ(vault.secret(email).error(), NOT_FOUND);
    EXPECT_TRUE(vault.forget(email).has_value());  // twice is fine
    EXPECT_TRUE(load_pin_accounts(temp.resolver()).empty());
}

// Windows compares target names without regard to letter case, so a target written in
// one case is the same entry in any other.
TEST_F(CredentialManager, TargetNamesIgnoreLetterCase) {
    const std::string target = pin_credential(address("beda.huruf"))->target;
    std::string upper = target;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<std::uint8_t> blob = {0x00, 0xFF, 0x41, 0x00};
    ASSERT_TRUE(store->write(target, "beda", blob).has_value());
    EXPECT_EQ(*store->read(upper), blob);
    ASSERT_TRUE(store->write(upper, "beda", {0x42, 0x00}).has_value());
    EXPECT_EQ(*store->read(target), (std::vector<std::uint8_t>{0x42, 0x00}));
    ASSERT_TRUE(store->remove(upper).has_value());
    EXPECT_EQ(store->read(target).error().kind, platform::CredentialFailure::NotFound);
}

TEST_F(CredentialManager, FailuresAreClassifiedWithTheSharedTexts) {
    const std::string target = pin_credential(address("tidak.ada"))->target;
    for (const auto& failure : {store->read(target).error(), store->remove(target).error()}) {
        EXPECT_EQ(failure.kind, platform::CredentialFailure::NotFound);
        EXPECT_EQ(failure.text, "No matching entry found in secure storage");
    }
    // The other codes cannot be brought about in Wine's Credential Manager.
    using platform::CredentialFailure;
    const struct {
        DWORD code;
        CredentialFailure kind;
        const char* text;
    } codes[] = {
        {87, CredentialFailure::Other, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
        {1004, CredentialFailure::Other, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
        {1168, CredentialFailure::NotFound, "No matching entry found in secure storage"},
        {1312, CredentialFailure::NoAccess,
         "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
        {2202, CredentialFailure::Other, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
        {5, CredentialFailure::Other, "Platform secure storage failure: Windows error code 5"},
    };
    for (const auto& c : codes) {
        const auto failure = platform::windows_backend::classify_credential_failure(c.code);
        EXPECT_EQ(failure.kind, c.kind) << c.code;
        EXPECT_EQ(failure.text, c.text);
    }
}

// A blob another program wrote under the same target that is not UTF-16 text.
TEST_F(CredentialManager, AnOddBlobReadsAsNotFound) {
    const std::string email = address("ganjil");
    ASSERT_TRUE(store->write(pin_credential(email)->target, "ganjil", {0x41, 0x00, 0x42}).has_value());
    EXPECT_EQ(vault.secret(email).error(), NOT_FOUND);
}

}  // namespace
