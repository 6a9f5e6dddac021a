#pragma once

// Names the cashier typed (a printer, a port) go to Windows as UTF-16, and what Windows
// lists comes back as UTF-8. Both directions refuse text that is not valid rather than
// guessing at it, so that a damaged name never reaches a different device.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace qova::platform::windows_backend {

// Nothing for invalid UTF-8 or an embedded NUL, which Windows would read as the end of
// the name and so open whatever the part before it names.
inline std::optional<std::wstring> to_wide_strict(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (text.empty()) return std::wstring();
    const int size =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Nothing for UTF-16 with unpaired surrogates.
inline std::optional<std::string> to_utf8_strict(std::wstring_view text) {
    if (text.empty()) return std::string();
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

}  // namespace qova::platform::windows_backend
