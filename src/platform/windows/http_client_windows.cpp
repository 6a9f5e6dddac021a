// HTTPS for the updater on Windows: WinHTTP, which verifies certificates against the
// system's store and host names itself. Test builds may name one more root. A server the
// system's check refused for an unknown root (or for no reason given) is asked again,
// and accepted only when its certificate chains to that root alone and names the host,
// is within its dates and is meant for servers.

#include <windows.h>
// After windows.h, which they need.
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/updater_io.hpp"
#include "platform/windows/system_text.hpp"

namespace qova::platform {

namespace {

using windows_backend::to_utf16;
using windows_backend::to_utf8;

// An installer is a few megabytes; anything far larger is not one.
constexpr std::size_t MAX_BODY = 256u << 20;
constexpr DWORD MAX_REDIRECTS = 5;

class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle = nullptr) : m_handle(handle) {}
    ~InternetHandle() {
        if (m_handle != nullptr) ::WinHttpCloseHandle(m_handle);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    HINTERNET m_handle;
};

struct CertificateFree {
    void operator()(PCCERT_CONTEXT certificate) const { ::CertFreeCertificateContext(certificate); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

struct StoreClose {
    void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

struct ChainFree {
    void operator()(PCCERT_CHAIN_CONTEXT chain) const { ::CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

std::string winhttp_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                             FORMAT_MESSAGE_IGNORE_INSERTS,
                         ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? to_utf8(std::wstring_view(buffer, length)) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text.empty() ? "WinHTTP error " + std::to_string(code) : text;
}

// WinHTTP reports a refused certificate either as one code per problem or as
// ERROR_WINHTTP_SECURE_FAILURE with the problems as flags; both become flags here.
DWORD secure_failure_flags(DWORD code, DWORD reported) {
    switch (code) {
        case ERROR_WINHTTP_SECURE_FAILURE:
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
    return text.empty() ? "SSL certificate problem" : text;
}

std::string policy_problem(DWORD error) {
    switch (static_cast<HRESULT>(error)) {
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING:
            return certificate_problem(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
        case CERT_E_CN_NO_MATCH:
            return certificate_problem(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
        case CERT_E_EXPIRED:
            return certificate_problem(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
        case CERT_E_WRONG_USAGE:
            return certificate_problem(WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE);
        default:
            return certificate_problem(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
    }
}

struct Failure {
    std::string text;
    DWORD certificate_flags = 0;
};

template <class T>
using Attempt = tl::expected<T, Failure>;

tl::unexpected<Failure> failed(std::string text, DWORD certificate_flags = 0) {
    return tl::unexpected(Failure{std::move(text), certificate_flags});
}

tl::unexpected<Failure> last_winhttp_failure(DWORD reported_flags = 0) {
    const DWORD code = ::GetLastError();
    if (const DWORD flags = secure_failure_flags(code, reported_flags); flags != 0) {
        return failed(certificate_problem(flags), flags);
    }
    return failed(winhttp_error_text(code));
}

// Each blocking step may take only what is left of the whole request's time.
class Deadline {
public:
    explicit Deadline(long seconds) : m_end(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}
    int remaining_ms() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
    }
    bool apply(HINTERNET request) const {
        const int left = remaining_ms();
        if (left <= 0 || !::WinHttpSetTimeouts(request, left, left, left, left)) return false;
        // Waiting for the response's headers (and, in Wine, for the TLS handshake) has a
        // time-out of its own.
        DWORD response = static_cast<DWORD>(left);
        return ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
    }

private:
    std::chrono::steady_clock::time_point m_end;
};

// Called on the requesting thread, since the handles are synchronous.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 && info != nullptr &&
        length >= sizeof(DWORD)) {
        *reinterpret_cast<DWORD*>(context) = *static_cast<const DWORD*>(info);
    }
}

Certificate load_root(const std::string& file) {
    if (file.empty()) return nullptr;
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.empty()) return nullptr;
    DWORD size = 0;
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                nullptr, nullptr)) {
        return nullptr;
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                &size, nullptr, nullptr)) {
        return nullptr;
    }
    return Certificate(::CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), size));
}

bool same_certificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
    return a->cbCertEncoded == b->cbCertEncoded &&
           std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// The certificate the server presented, chained with the intermediates it sent up to
// `root` itself (byte for byte, not only by name), and checked for a server's use, its
// dates and `host`. Wine's chain engines take no root store of their own, so the chain
// is built by the system's engine, where `root` is unknown, and that alone is forgiven.
Attempt<void> verify_against(PCCERT_CONTEXT root, HINTERNET request, const std::wstring& host) {
    const auto refused = [](DWORD flag) { return failed(certificate_problem(flag), flag); };
    PCCERT_CONTEXT presented = nullptr;
    // The option hands back the context pointer itself, so the buffer is that pointer.
    DWORD size = sizeof presented;  // NOLINT(bugprone-sizeof-expression)
    if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &presented, &size) || !presented) {
        return refused(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
    }
    const Certificate server(presented);
    const Store extra(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!extra || !::CertAddCertificateContextToStore(extra.get(), root, CERT_STORE_ADD_ALWAYS, nullptr)) {
        return failed(windows_backend::last_error_text());
    }
    for (PCCERT_CONTEXT sent = ::CertEnumCertificatesInStore(server->hCertStore, nullptr); sent != nullptr;
         sent = ::CertEnumCertificatesInStore(server->hCertStore, sent)) {
        ::CertAddCertificateContextToStore(extra.get(), sent, CERT_STORE_ADD_USE_EXISTING, nullptr);
    }

    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {server_auth};
    CERT_CHAIN_PARA chain_para = {};
    chain_para.cbSize = sizeof chain_para;
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
    if (!::CertGetCertificateChain(nullptr, server.get(), nullptr, extra.get(), &chain_para, 0, nullptr, &raw_chain)) {
        return failed(windows_backend::last_error_text());
    }
    const Chain chain(raw_chain);
    if (chain->cChain != 1 || chain->rgpChain[0]->cElement == 0)
        return refused(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    if (!same_certificate(simple->rgpElement[simple->cElement - 1]->pCertContext, root)) {
        return refused(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
    }

    std::wstring server_name = host;
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    ssl.pwszServerName = server_name.data();
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
        return failed(windows_backend::last_error_text());
    }
    if (status.dwError != 0) return failed(policy_problem(status.dwError), WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
    // Revocation is not asked for, as WinHTTP does not by default; anything else is a fault.
    constexpr DWORD forgiven =
        CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    if ((chain->TrustStatus.dwErrorStatus & ~forgiven) != 0) {
        return refused((chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID) != 0
                           ? WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID
                           : WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
    }
    return {};
}

struct Target {
    std::wstring url;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;
};

enum class Trust { System, SystemOrTestRoot };

class WinHttpClient final : public HttpClient {
public:
    WinHttpClient(long timeout_seconds, const std::string& ca_file)
        : m_timeout(timeout_seconds), m_test_root(load_root(ca_file)) {
        // The proxy the system is set to use, as a browser would; WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
        // is Windows 8.1's, so older ones (and Wine) get the configured default.
        HINTERNET session = ::WinHttpOpen(L"QOVA-POS-updater", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (session == nullptr) {
            session = ::WinHttpOpen(L"QOVA-POS-updater", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
        }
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

    Result<std::vector<std::uint8_t>> get(std::string_view url) override {
        if (!*m_session) return fail(m_open_error);
        auto target = crack(url);
        if (!target) return fail(target.error().text);
        const Deadline deadline(m_timeout);
        auto body = attempt(*target, deadline, Trust::System);
        if (!body && m_test_root && may_be_the_test_root(body.error().certificate_flags)) {
            body = attempt(*target, deadline, Trust::SystemOrTestRoot);
        }
        if (!body) return fail(body.error().text);
        return std::move(*body);
    }

private:
    // Only a server whose root the system does not know may be one of the test root's.
    // Wine reports every refused certificate as a failed channel, without the reason.
    static bool may_be_the_test_root(DWORD flags) {
        return flags == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA ||
               flags == WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
    }

    static Attempt<Target> crack(std::string_view url) {
        std::wstring wide = to_utf16(url);
        URL_COMPONENTS parts = {};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
            return failed("URL rejected: " + winhttp_error_text(::GetLastError()));
        }
        if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
            const std::wstring scheme(parts.lpszScheme, parts.dwSchemeLength);
            return failed("Protocol \"" + to_utf8(scheme) + "\" not supported");
        }
        Target target;
        target.url = wide;
        target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
        target.port = parts.nPort;
        target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
        target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (target.path.empty()) target.path = L"/";
        return target;
    }

    Attempt<std::vector<std::uint8_t>> attempt(const Target& target, const Deadline& deadline, Trust trust) {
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
        if (trust == Trust::SystemOrTestRoot) {
            // The certificate is checked below, before anything of the response is read:
            // its chain against the test root alone, its dates, its use and the host name.
            // That is done for this one connection, so redirects (a new connection each)
            // are not followed.
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                          SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
            if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) {
                return last_winhttp_failure();
            }
            DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
            ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
            DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
            ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
        }

        if (!deadline.apply(request.get())) return failed(winhttp_error_text(ERROR_WINHTTP_TIMEOUT));
        if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
            return last_winhttp_failure(reported_flags);
        }
        if (trust == Trust::SystemOrTestRoot) {
            if (auto verified = verify_against(m_test_root.get(), request.get(), target.host); !verified) {
                return tl::unexpected(verified.error());
            }
        }
        if (!deadline.apply(request.get())) return failed(winhttp_error_text(ERROR_WINHTTP_TIMEOUT));
        if (!::WinHttpReceiveResponse(request.get(), nullptr)) return last_winhttp_failure(reported_flags);
        // Should a redirect have been followed all the same, it is refused; where the system
        // does not tell the URL it ended at (Wine), the switches above are all there is,
        // and the tests check that a redirect comes back unfollowed.
        const std::wstring ended_at = trust == Trust::SystemOrTestRoot ? final_url(request.get()) : std::wstring();
        if (!ended_at.empty() && !same_place(ended_at, target)) {
            return failed("redirects are not followed with the test root");
        }

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            return last_winhttp_failure();
        }
        if (status < 200 || status > 299) return failed("HTTP status " + std::to_string(status));
        return read_body(request.get(), deadline);
    }

    // WinHTTP spells the URL it ended at in its own way; host, port and path say where.
    static bool same_place(const std::wstring& url, const Target& target) {
        URL_COMPONENTS parts = {};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (url.empty() || !::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) path = L"/";
        return parts.nPort == target.port && path == target.path &&
               ::CompareStringOrdinal(parts.lpszHostName, static_cast<int>(parts.dwHostNameLength), target.host.c_str(),
                                      static_cast<int>(target.host.size()), TRUE) == CSTR_EQUAL;
    }

    static std::wstring final_url(HINTERNET request) {
        DWORD size = 0;
        ::WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &size);
        std::wstring url(size / sizeof(wchar_t), L'\0');
        if (size == 0 || !::WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &size)) return {};
        url.resize(size / sizeof(wchar_t));
        while (!url.empty() && url.back() == L'\0') url.pop_back();
        return url;
    }

    static Attempt<std::vector<std::uint8_t>> read_body(HINTERNET request, const Deadline& deadline) {
        std::vector<std::uint8_t> body;
        for (;;) {
            if (!deadline.apply(request)) return failed(winhttp_error_text(ERROR_WINHTTP_TIMEOUT));
            DWORD available = 0;
            if (!::WinHttpQueryDataAvailable(request, &available)) return last_winhttp_failure();
            if (available == 0) return body;
            if (body.size() + available > MAX_BODY) return failed("response too large");
            const std::size_t at = body.size();
            body.resize(at + available);
            DWORD read = 0;
            if (!::WinHttpReadData(request, body.data() + at, available, &read)) return last_winhttp_failure();
            body.resize(at + read);
        }
    }

    long m_timeout;
    Certificate m_test_root;
    std::unique_ptr<InternetHandle> m_session;
    std::string m_open_error;
};

}  // namespace

// `ca_file`, named only by test builds, is a PEM root trusted besides the system's.
std::unique_ptr<HttpClient> make_http_client(long timeout_seconds, std::string ca_file) {
    return std::make_unique<WinHttpClient>(timeout_seconds, ca_file);
}

}  // namespace qova::platform
