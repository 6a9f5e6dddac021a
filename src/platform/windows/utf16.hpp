#pragma once

// Windows speaks UTF-16; the rest of the program speaks UTF-8. Two pairs of converters:
// - lenient, for text from the core (valid UTF-8 unless the core is at fault) and for
//   what the system reports: anything invalid becomes U+FFFD rather than a silently
//   shortened text;
// - strict, for names the cashier typed (a printer, a port) and for what Windows lists:
//   invalid text is refused rather than guessed at, so that a damaged name never
//   reaches a different device.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace qova::platform::windows_backend {

namespace utf16_detail {

inline std::optional<std::wstring> widen(std::string_view text, DWORD flags) {
    if (text.empty()) return std::wstring();
    const int size = ::MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

inline std::optional<std::string> narrow(std::wstring_view text, DWORD flags) {
    if (text.empty()) return std::string();
    const int size =
        ::WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

}  // namespace utf16_detail

inline std::wstring to_utf16(std::string_view text) { return utf16_detail::widen(text, 0).value_or(std::wstring()); }

inline std::string to_utf8(std::wstring_view text) { return utf16_detail::narrow(text, 0).value_or(std::string()); }

// Nothing for invalid UTF-8 or an embedded NUL, which Windows would read as the end of
// the name and so open whatever the part before it names.
inline std::optional<std::wstring> to_utf16_strict(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    return utf16_detail::widen(text, MB_ERR_INVALID_CHARS);
}

// Nothing for UTF-16 with unpaired surrogates.
inline std::optional<std::string> to_utf8_strict(std::wstring_view text) {
    return utf16_detail::narrow(text, WC_ERR_INVALID_CHARS);
}

}  // namespace qova::platform::windows_backend
