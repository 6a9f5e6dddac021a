#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

#include <memory>
#include <string>

#include "platform/system_opener.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/utf16.hpp"

namespace qova::platform {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ShellExecuteExW opens files and starts programs as readily as it opens links: only
// text that is a URL by its form goes to it. RFC 3986 3.1: scheme = ALPHA *( ALPHA /
// DIGIT / "+" / "-" / "." ), then ":". A one-letter scheme is a drive ("C:\..."), and
// file: names a local file; neither is a link. Serialized URLs hold no spaces or
// control characters, so text with them is not one.
bool is_link(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon < 2 || !is_ascii_alpha(url[0])) return false;
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (scheme == "file") return false;
    for (char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

// The shell's handlers may be COM objects, which want an apartment on the calling
// thread; the UI thread has one already.
class ComApartment {
public:
    ComApartment()
        : m_initialized(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComApartment() {
        if (m_initialized) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool m_initialized;
};

class ShellOpener final : public SystemOpener {
public:
    Status open(std::string_view url) override {
        if (!is_link(url)) return fail("not a link the system opens: " + std::string(url));
        const std::wstring file = windows_backend::to_utf16(url);
        const ComApartment apartment;
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // Done before returning, so that a failure is this call's; no message box of
        // the system's own: the caller reports it.
        info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"open";
        info.lpFile = file.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!::ShellExecuteExW(&info)) return fail(windows_backend::last_error_text());
        return {};
    }
};

}  // namespace

std::unique_ptr<SystemOpener> make_system_opener() { return std::make_unique<ShellOpener>(); }

}  // namespace qova::platform
