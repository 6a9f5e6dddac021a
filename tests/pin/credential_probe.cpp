// A second process that reads one generic credential straight from Credential Manager:
// exit 0 when its blob is the expected bytes (given in hex), 2 when there is no entry,
// 1 otherwise.

#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 1;
    PCREDENTIALW credential = nullptr;
    if (!::CredReadW(argv[1], CRED_TYPE_GENERIC, 0, &credential)) return ::GetLastError() == ERROR_NOT_FOUND ? 2 : 1;
    std::wstring hex;
    for (DWORD i = 0; i < credential->CredentialBlobSize; ++i) {
        wchar_t digits[3];
        std::swprintf(digits, 3, L"%02x", credential->CredentialBlob[i]);
        hex += digits;
    }
    ::CredFree(credential);
    return hex == argv[2] ? 0 : 1;
}
