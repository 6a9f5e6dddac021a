#pragma once

// The system's own words for an error, in the program's UTF-8.

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/windows/unique_handle.hpp"
#include "platform/windows/utf16.hpp"

namespace qova::platform::windows_backend {

// The system's own text for an error code (GetLastError or an HRESULT), as one line
// without the trailing period, like the texts of the Linux edition. Codes of a library
// with messages of its own (WinHTTP) are looked up in `module` first.
inline std::string error_text(DWORD code, HMODULE module = nullptr) {
    DWORD source = FORMAT_MESSAGE_FROM_SYSTEM;
    if (module != nullptr) source |= FORMAT_MESSAGE_FROM_HMODULE;
    LocalMemory<wchar_t*> buffer;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          module, code, 0, reinterpret_cast<wchar_t*>(buffer.out()), 0, nullptr);
    std::string text = length > 0 ? to_utf8(std::wstring_view(buffer.get(), length)) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) {
        char number[16];
        std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
        text = std::string("system error ") + number;
    }
    return text;
}

inline std::string last_error_text() { return error_text(::GetLastError()); }

}  // namespace qova::platform::windows_backend
