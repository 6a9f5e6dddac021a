// The credential store on Windows: Credential Manager, one generic credential per
// target name. The blob is handed over as the bytes the core made of the secret.

#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include <string>

#include "platform/credential_store.hpp"
#include "platform/windows/credential_failure.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/unique_handle.hpp"

namespace qova::platform {

namespace {

using windows_backend::classify_credential_failure;
using windows_backend::to_utf16;

// Tells UniqueResource how to hold the buffer CredReadW allocates: null means nothing is held, and
// the whole block, strings and blob included, goes back in one CredFree.
struct CredentialKind {
    using Value = PCREDENTIALW;
    static bool valid(PCREDENTIALW credential) { return credential != nullptr; }
    static bool release(PCREDENTIALW credential) {
        ::CredFree(credential);
        // CredFree returns nothing, so there is no failure to pass on.
        return true;
    }
};
using CredentialBuffer = windows_backend::UniqueResource<CredentialKind>;

constexpr wchar_t COMMENT[] = L"QOVA POS PIN";

class CredentialManagerStore final : public CredentialStore {
public:
    CredentialResult<void> write(std::string_view target, std::string_view user_name,
                                 const std::vector<std::uint8_t>& blob) override {
        // CREDENTIALW takes pointers to writable text, so the names and the comment are copied
        // into local strings, which must live until CredWriteW returns.
        std::wstring wide_target = to_utf16(target);
        std::wstring wide_user = to_utf16(user_name);
        std::wstring comment = COMMENT;
        // A private copy, since the structure wants a writable pointer and the bytes are zeroed
        // after the call while the caller's blob is const.
        std::vector<std::uint8_t> secret = blob;
        CREDENTIALW credential = {};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = wide_target.data();
        credential.UserName = wide_user.data();
        credential.Comment = comment.data();
        credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
        // An empty secret is stored as a null pointer with size 0; read() turns that back into an
        // empty vector.
        credential.CredentialBlob = secret.empty() ? nullptr : secret.data();
        // Follows the cashier's roaming profile, like the account list in RoamingAppData.
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        // With flags 0, a credential of the same target and type is replaced as a whole.
        const bool written = ::CredWriteW(&credential, 0) != 0;
        // Fetched before the wipe and the destructors run, as later calls could change the
        // thread's last error.
        const DWORD code = written ? ERROR_SUCCESS : ::GetLastError();
        ::SecureZeroMemory(secret.data(), secret.size());
        if (!written) return tl::unexpected(classify_credential_failure(code));
        return {};
    }

    CredentialResult<std::vector<std::uint8_t>> read(std::string_view target) override {
        const std::wstring wide_target = to_utf16(target);
        CredentialBuffer credential;
        if (!::CredReadW(wide_target.c_str(), CRED_TYPE_GENERIC, 0, credential.out())) {
            return tl::unexpected(classify_credential_failure(::GetLastError()));
        }
        CREDENTIALW& entry = *credential.get();
        // A credential without a blob is a success with no bytes, distinct from the NotFound error
        // for a missing target.
        if (entry.CredentialBlob == nullptr) return std::vector<std::uint8_t>();
        // The bytes must be copied out first: the system's buffer is zeroed next and freed when
        // `credential` goes out of scope.
        std::vector<std::uint8_t> blob(entry.CredentialBlob, entry.CredentialBlob + entry.CredentialBlobSize);
        ::SecureZeroMemory(entry.CredentialBlob, entry.CredentialBlobSize);
        return blob;
    }

    CredentialResult<void> remove(std::string_view target) override {
        const std::wstring wide_target = to_utf16(target);
        // Target and type together pick the entry, so the type must match the one write() used.
        // Removing an absent target is reported as NotFound, not as success.
        if (!::CredDeleteW(wide_target.c_str(), CRED_TYPE_GENERIC, 0)) {
            return tl::unexpected(classify_credential_failure(::GetLastError()));
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_credential_store() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace qova::platform
