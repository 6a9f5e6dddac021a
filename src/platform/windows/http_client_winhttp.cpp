// HTTPS for the updater on Windows: WinHTTP, which verifies certificates against the
// system's store and host names itself. A shop build trusts nothing else; a test build
// hands the client a second trust for its own root.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "platform/windows/system_text.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/winhttp_client.hpp"

namespace qova::platform::windows_backend {

namespace {

// A manifest is a few kilobytes; anything far larger is not one.
constexpr std::size_t MAX_BODY = 256u << 20;
// Set on the session, so requests inherit it; a second trust may still turn redirects off for its
// own request, as the test root does.
constexpr DWORD MAX_REDIRECTS = 5;
// WSAETIMEDOUT: how Wine's WinHTTP reports a receive that ran out of time.
constexpr DWORD SOCKET_TIMED_OUT = 10060;

// Tells UniqueResource how to test and close a WinHTTP handle. WinHTTP's open calls report failure
// with null, so null is the one invalid value here.
struct InternetKind {
    using Value = HINTERNET;
    static bool valid(HINTERNET handle) { return handle != nullptr; }
    static bool release(HINTERNET handle) { return ::WinHttpCloseHandle(handle) != FALSE; }
};
using InternetHandle = UniqueResource<InternetKind>;

}  // namespace

// WinHTTP's messages live in winhttp.dll's own message table, not the system's, so that module is
// passed along. GetModuleHandleW takes no reference, so there is nothing to release.
std::string winhttp_error_text(DWORD code) { return error_text(code, ::GetModuleHandleW(L"winhttp.dll")); }

namespace {

// WinHTTP reports a refused certificate either as one code per problem or as
// ERROR_WINHTTP_SECURE_FAILURE with the problems as flags; both become flags here.
DWORD secure_failure_flags(DWORD code, DWORD reported) {
    switch (code) {
        case ERROR_WINHTTP_SECURE_FAILURE:
            // A failure that came without flags still has to count as a certificate failure, since
            // 0 means "not about the certificate" to the caller. The channel error stands in, and
            // the test root's may_accept lets that one be tried again.
            return reported != 0 ? reported : WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            return WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            return WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
            return WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT;
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            return WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED;
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
            return WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE;
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
        default:
            return 0;
    }
}

}  // namespace

// Joins a sentence for each known flag, in table order. INVALID_CA with CERT_CN_INVALID gives "SSL
// certificate problem: the server certificate is not issued by a trusted authority; the server
// certificate does not match the host name".
std::string certificate_problem(DWORD flags) {
    static const std::pair<DWORD, const char*> problems[] = {
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "the server certificate is not issued by a trusted authority"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "the server certificate does not match the host name"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "the server certificate has expired or is not yet valid"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "the server certificate has been revoked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "the server certificate is invalid"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "the server certificate is not meant for servers"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "the server certificate's revocation could not be checked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "the secure connection could not be made"},
    };
    std::string text;
    for (const auto& [flag, problem] : problems) {
        if ((flags & flag) == 0) continue;
        text += text.empty() ? "SSL certificate problem: " : "; ";
        text += problem;
    }
    // Flags without a table entry, or no flags at all, leave the text empty; the bare heading is
    // returned so that the message never is.
    return text.empty() ? "SSL certificate problem" : text;
}

namespace {

// Must directly follow the failed WinHTTP call, because another system call could overwrite the
// thread's last error. The flags travel with the text, so that fetch can decide whether a second
// trust may be tried.
tl::unexpected<Failure> last_winhttp_failure(DWORD reported_flags = 0) {
    const DWORD code = ::GetLastError();
    if (const DWORD flags = secure_failure_flags(code, reported_flags); flags != 0) {
        return failed(certificate_problem(flags), flags);
    }
    return failed(winhttp_error_text(code));
}

// How long each blocking step may take. A request with a deadline gives each step what
// is left of the whole request's time; a download gives each step the idle time-out
// afresh, so a slow link that keeps sending never runs out of time.
class Deadline {
public:
    // Fixes the end point now, so everything done with this object shares one budget. The idle
    // value 0 is not read while an end is set.
    static Deadline total(long seconds) {
        return Deadline(std::chrono::steady_clock::now() + std::chrono::seconds(seconds), 0, MAX_BODY, {});
    }
    static Deadline idle(std::chrono::seconds idle, std::size_t max_bytes) {
        return Deadline(std::nullopt, static_cast<int>(std::chrono::milliseconds(idle).count()), max_bytes,
                        idle_timeout_text(idle));
    }

    // With a 30 second total of which 12 have passed, this gives about 18000; an idle deadline of
    // 20 seconds gives 20000 on every call. A passed end is clamped to 0 rather than going
    // negative, and a very distant one to the largest int.
    int remaining_ms() const {
        if (!m_end) return m_idle_ms;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*m_end - std::chrono::steady_clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
    }
    // Call it before each blocking step, since the time left is measured here and not tracked by
    // WinHTTP. Callers report false as a time-out.
    bool apply(HINTERNET request) const {
        const int left = remaining_ms();
        // Zero has to stop here: WinHTTP reads a time-out of 0 as no limit, so passing it on would
        // let an expired request wait forever.
        if (left <= 0 || !::WinHttpSetTimeouts(request, left, left, left, left)) return false;
        // Waiting for the response's headers (and, in Wine, for the TLS handshake) has a
        // time-out of its own.
        DWORD response = static_cast<DWORD>(left);
        return ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
    }
    std::size_t max_bytes() const { return m_max_bytes; }
    // The text of a step that ran out of time; empty for the system's own.
    const std::string& stalled_text() const { return m_stalled; }

private:
    Deadline(std::optional<std::chrono::steady_clock::time_point> end, int idle_ms, std::size_t max_bytes,
             std::string stalled)
        : m_end(end), m_idle_ms(idle_ms), m_max_bytes(max_bytes), m_stalled(std::move(stalled)) {}

    // Empty for an idle deadline; its presence is what selects between the two modes in
    // remaining_ms.
    std::optional<std::chrono::steady_clock::time_point> m_end;
    int m_idle_ms;
    std::size_t m_max_bytes;
    std::string m_stalled;
};

// Called on the requesting thread, since the handles are synchronous.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    // The context is the address of the flags variable in attempt, set as the request's context
    // value. Being called before the failing WinHTTP call returns, this has filled it in by the
    // time attempt reads it.
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 && info != nullptr &&
        length >= sizeof(DWORD)) {
        *reinterpret_cast<DWORD*>(context) = *static_cast<const DWORD*>(info);
    }
}

// Holds one session for its whole life and opens a new connection and request for each attempt.
// Both public calls go through fetch and differ only in their deadline and size limit.
class WinHttpClient final : public HttpClient {
public:
    WinHttpClient(long timeout_seconds, std::unique_ptr<SecondTrust> second)
        : m_timeout(timeout_seconds), m_second(std::move(second)) {
        // The proxy the system is set to use, as a browser would; WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
        // is Windows 8.1's, so older ones (and Wine) get the configured default.
        HINTERNET session = ::WinHttpOpen(L"QOVA-POS-updater", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (session == nullptr) {
            session = ::WinHttpOpen(L"QOVA-POS-updater", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
        }
        // Wrapped even when null, so that fetch can test the handle itself. A client without a
        // session is still constructed, and its requests fail with m_open_error.
        m_session = std::make_unique<InternetHandle>(session);
        if (session == nullptr) {
            m_open_error = winhttp_error_text(::GetLastError());
            return;
        }
        DWORD redirects = MAX_REDIRECTS;
        ::WinHttpSetOption(session, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
        // Redirects from https to http are never followed: the default, made explicit.
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
        ::WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    }

    // The clock starts here and covers redirects, the body and a possible second attempt together.
    Result<std::vector<std::uint8_t>> get(std::string_view url) override {
        return fetch(url, Deadline::total(m_timeout));
    }

    Result<std::vector<std::uint8_t>> download(std::string_view url, std::chrono::seconds idle,
                                               std::size_t max_bytes) override {
        return fetch(url, Deadline::idle(idle, max_bytes));
    }

private:
    Result<std::vector<std::uint8_t>> fetch(std::string_view url, const Deadline& deadline) {
        if (!*m_session) return fail(m_open_error);
        auto target = crack(url);
        if (!target) return fail(target.error().text);
        auto body = attempt(*target, deadline, nullptr);
        // The first attempt always uses the system's trust alone. Only a refusal whose flags the
        // second trust agrees to is repeated, so a wrong host name reported as such, for example,
        // is final with the test root.
        if (!body && m_second && m_second->may_accept(body.error().certificate_flags)) {
            // Uses the same deadline, so a total time is not started afresh. The result replaces
            // the first one, and if this attempt fails too, its error is the one reported.
            body = attempt(*target, deadline, m_second.get());
        }
        if (!body) {
            const auto& text = body.error().text;
            // A failure carries text and certificate flags but no error code, so time-outs are
            // recognised by comparing texts. Changing the wording in attempt or read_body for a
            // time-out would break this match. For get the stalled text is empty and the system's
            // own text stays.
            if (!deadline.stalled_text().empty() &&
                (text == winhttp_error_text(ERROR_WINHTTP_TIMEOUT) || text == winhttp_error_text(SOCKET_TIMED_OUT))) {
                return fail(deadline.stalled_text());
            }
            return fail(body.error().text);
        }
        return std::move(*body);
    }

    static Attempt<Target> crack(std::string_view url) {
        std::wstring wide = to_utf16(url);
        URL_COMPONENTS parts = {};
        parts.dwStructSize = sizeof parts;
        // A length of -1 with a null pointer asks WinHttpCrackUrl to point into the given string
        // instead of copying. The parts therefore depend on `wide` and are not null-terminated,
        // which is why they are copied below with their lengths.
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
            return failed("URL rejected: " + winhttp_error_text(::GetLastError()));
        }
        // Refused before any connection is made: an http URL ends as: Protocol "http" not
        // supported.
        if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
            const std::wstring scheme(parts.lpszScheme, parts.dwSchemeLength);
            return failed("Protocol \"" + to_utf8(scheme) + "\" not supported");
        }
        Target target;
        target.url = wide;
        target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
        target.port = parts.nPort;
        target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
        // The query belongs to what is requested: "/a/b" and "?c=1" become "/a/b?c=1".
        target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        // A request needs a path. The test root's same_place makes the same substitution, so the
        // two compare equal.
        if (target.path.empty()) target.path = L"/";
        return target;
    }

    // `second` null: the system's trust alone.
    Attempt<std::vector<std::uint8_t>> attempt(const Target& target, const Deadline& deadline,
                                               const SecondTrust* second) {
        // Only names the server; the network is first used by WinHttpSendRequest. Declared before
        // the request so that the request handle, its child, is closed first.
        const InternetHandle connection(::WinHttpConnect(m_session->get(), target.host.c_str(), target.port, 0));
        if (!connection) return last_winhttp_failure();
        const InternetHandle request(::WinHttpOpenRequest(connection.get(), L"GET", target.path.c_str(), nullptr,
                                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                          WINHTTP_FLAG_SECURE));
        if (!request) return last_winhttp_failure();

        DWORD reported_flags = 0;
        auto context = reinterpret_cast<DWORD_PTR>(&reported_flags);
        ::WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
        ::WinHttpSetStatusCallback(request.get(), on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
        // Has to come before sending, because the handshake happens inside WinHttpSendRequest and
        // the options set here decide what it tolerates.
        if (second) {
            if (auto prepared = second->prepare(request.get()); !prepared) return tl::unexpected(prepared.error());
        }

        if (!deadline.apply(request.get())) return failed(winhttp_error_text(ERROR_WINHTTP_TIMEOUT));
        if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
            return last_winhttp_failure(reported_flags);
        }
        // The handshake is done, so the server's certificate can be queried, and nothing of the
        // response has been read. What prepare made WinHTTP overlook must be checked here before
        // going on.
        if (second) {
            if (auto verified = second->verify(request.get(), target); !verified)
                return tl::unexpected(verified.error());
        }
        if (!deadline.apply(request.get())) return failed(winhttp_error_text(ERROR_WINHTTP_TIMEOUT));
        if (!::WinHttpReceiveResponse(request.get(), nullptr)) return last_winhttp_failure(reported_flags);
        // Where the request ended up is known only once the response headers are in, so this check
        // cannot move earlier.
        if (second) {
            if (auto checked = second->check_response(request.get(), target); !checked) {
                return tl::unexpected(checked.error());
            }
        }

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            return last_winhttp_failure();
        }
        // Any 2xx status counts as success. A redirect that was not followed arrives here too, so
        // a 302 fails as "HTTP status 302".
        if (status < 200 || status > 299) return failed("HTTP status " + std::to_string(status));
        return read_body(request.get(), deadline);
    }

    // Collects the body block by block until WinHTTP has no more. On failure the bytes read so far
    // are dropped, so a caller gets a whole body or an error.
    static Attempt<std::vector<std::uint8_t>> read_body(HINTERNET request, const Deadline& deadline) {
        std::vector<std::uint8_t> body;
        for (;;) {
            // Renewed for each block: an idle deadline starts over here, while a total one goes on
            // shrinking.
            if (!deadline.apply(request)) return failed(winhttp_error_text(ERROR_WINHTTP_TIMEOUT));
            DWORD available = 0;
            if (!::WinHttpQueryDataAvailable(request, &available)) return last_winhttp_failure();
            if (available == 0) return body;
            // Checked before the buffer grows, so an oversized body is never held in full. The
            // limit itself is allowed: with a limit of 10 and 6 bytes held, 4 more pass and 5
            // fail.
            if (body.size() + available > deadline.max_bytes()) return failed(too_large_text(deadline.max_bytes()));
            const std::size_t at = body.size();
            body.resize(at + available);
            DWORD read = 0;
            if (!::WinHttpReadData(request, body.data() + at, available, &read)) return last_winhttp_failure();
            // A read may return less than was announced. If 8192 bytes were available and 5000
            // came, the tail is cut off so that the next block follows directly.
            body.resize(at + read);
        }
    }

    long m_timeout;
    // Null when only the system's trust applies; fetch then makes a single attempt.
    std::unique_ptr<SecondTrust> m_second;
    std::unique_ptr<InternetHandle> m_session;
    std::string m_open_error;
};

}  // namespace

std::unique_ptr<HttpClient> make_winhttp_client(long timeout_seconds, std::unique_ptr<SecondTrust> second) {
    return std::make_unique<WinHttpClient>(timeout_seconds, std::move(second));
}

}  // namespace qova::platform::windows_backend

namespace qova::platform {

std::unique_ptr<HttpClient> make_http_client(long timeout_seconds) {
    // Without a second trust, a certificate the system refuses is final.
    return windows_backend::make_winhttp_client(timeout_seconds, nullptr);
}

}  // namespace qova::platform
