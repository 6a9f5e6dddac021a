#pragma once

// What the updater's WinHTTP client and a second trust for it share. Shop builds have no
// second trust; test builds add one for their own root (http_client_winhttp_test_root.cpp).

#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "platform/updater_io.hpp"

namespace qova::platform::windows_backend {

struct Failure {
    std::string text;
    // The certificate problems WinHTTP saw, as WINHTTP_CALLBACK_STATUS_FLAG_* bits.
    DWORD certificate_flags = 0;
};

template <class T>
using Attempt = tl::expected<T, Failure>;

inline tl::unexpected<Failure> failed(std::string text, DWORD certificate_flags = 0) {
    return tl::unexpected(Failure{std::move(text), certificate_flags});
}

// WinHTTP's own text for one of its error codes.
std::string winhttp_error_text(DWORD code);

// One line naming each of the problems in `flags`.
std::string certificate_problem(DWORD flags);

struct Target {
    std::wstring url;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;
};

// A way to accept a server that the system's own check refused. The client asks again,
// with `prepare` before the request is sent, `verify` once the server's certificate is
// known and before anything of the response is read, and `check_response` once the
// response has arrived.
class SecondTrust {
public:
    virtual ~SecondTrust() = default;
    // Whether a server refused for these certificate problems may be one this accepts.
    [[nodiscard]] virtual bool may_accept(DWORD certificate_flags) const = 0;
    [[nodiscard]] virtual Attempt<void> prepare(HINTERNET request) const = 0;
    [[nodiscard]] virtual Attempt<void> verify(HINTERNET request, const Target& target) const = 0;
    [[nodiscard]] virtual Attempt<void> check_response(HINTERNET request, const Target& target) const = 0;
};

// `second` may be null: the system's trust alone.
std::unique_ptr<HttpClient> make_winhttp_client(long timeout_seconds, std::unique_ptr<SecondTrust> second);

}  // namespace qova::platform::windows_backend
