// Puts generic credentials into the prefix's Credential Manager and looks for them, so
// that the uninstaller's removal of the PIN secrets is checked against the real store.
//   credential_tool write TARGET    exit 0 when written
//   credential_tool exists TARGET   exit 0 when there, 2 when not, 1 on another failure

#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 1;
    const std::wstring command = argv[1];
    std::wstring target = argv[2];
    if (command == L"write") {
        BYTE blob[] = {0x31, 0x32, 0x33, 0x34};
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.CredentialBlobSize = sizeof blob;
        credential.CredentialBlob = blob;
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        wchar_t user[] = L"installer-test";
        credential.UserName = user;
        return ::CredWriteW(&credential, 0) ? 0 : 1;
    }
    if (command == L"exists") {
        PCREDENTIALW credential = nullptr;
        if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            return ::GetLastError() == ERROR_NOT_FOUND ? 2 : 1;
        }
        ::CredFree(credential);
        return 0;
    }
    return 1;
}
