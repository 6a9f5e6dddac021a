#pragma once

// The program's UTF-8 text for the wide Windows functions.

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace qova::platform::windows_backend {

inline std::wstring utf8_to_utf16(std::string_view text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

}  // namespace qova::platform::windows_backend
