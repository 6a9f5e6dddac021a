#pragma once

// A Windows program receives one command-line string and splits it itself; programs
// built with the usual C runtime split it as CommandLineToArgvW does.

#include <string>
#include <string_view>

namespace qova::platform::windows_backend {

// Quotes one argument so that CommandLineToArgvW gives it back unchanged: inside quotes,
// backslashes are literal except before a quote, where each pair stands for one
// backslash and a lone one escapes the quote.
inline std::wstring quote_argument(std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

}  // namespace qova::platform::windows_backend
