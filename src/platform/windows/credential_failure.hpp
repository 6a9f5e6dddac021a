#pragma once

// How a failing CredWriteW, CredReadW or CredDeleteW is reported, by the thread's last
// error code.

#include <windows.h>

#include <string>

#include "platform/credential_store.hpp"

namespace qova::platform::windows_backend {

// The codes Credential Manager's calls give by their names, as the PIN commands'
// texts have always shown them; any other by its number.
inline std::string windows_error_name(DWORD code) {
    switch (code) {
        case ERROR_INVALID_PARAMETER:
            return "Windows ERROR_INVALID_PARAMETER";
        case ERROR_INVALID_FLAGS:
            return "Windows ERROR_INVALID_FLAGS";
        case ERROR_NOT_FOUND:
            return "Windows ERROR_NOT_FOUND";
        case ERROR_NO_SUCH_LOGON_SESSION:
            return "Windows ERROR_NO_SUCH_LOGON_SESSION";
        case ERROR_BAD_USERNAME:
            return "Windows ERROR_BAD_USERNAME";
        default:
            return "Windows error code " + std::to_string(code);
    }
}

// Read right after the failing call, before anything else can change the last error.
inline CredentialError classify_credential_failure(DWORD code) {
    switch (code) {
        case ERROR_NOT_FOUND:
            return {CredentialFailure::NotFound, std::string(NOT_FOUND_TEXT)};
        // No logon session to keep credentials in: a service account or a broken profile.
        case ERROR_NO_SUCH_LOGON_SESSION:
            return {CredentialFailure::NoAccess, no_access_text(windows_error_name(code))};
        default:
            return {CredentialFailure::Other, other_failure_text(windows_error_name(code))};
    }
}

}  // namespace qova::platform::windows_backend
