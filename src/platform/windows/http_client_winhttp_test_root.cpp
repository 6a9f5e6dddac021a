// Test builds only: the updater's WinHTTP client also trusts the test build's own root.
// A server the system's check refused for an unknown root (or for no reason given) is
// asked again, and accepted only when its certificate chains to that root alone and
// names the host, is within its dates and is meant for servers. A shop build does not
// compile this file, so it holds no way to set a certificate check aside.

#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/updater_test_root.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/winhttp_client.hpp"

namespace qova::platform::windows_backend {

namespace {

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
        return failed(last_error_text());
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
        return failed(last_error_text());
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
        return failed(last_error_text());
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

// WinHTTP spells the URL it ended at in its own way; host, port and path say where.
bool same_place(const std::wstring& url, const Target& target) {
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

std::wstring final_url(HINTERNET request) {
    DWORD size = 0;
    ::WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &size);
    std::wstring url(size / sizeof(wchar_t), L'\0');
    if (size == 0 || !::WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &size)) return {};
    url.resize(size / sizeof(wchar_t));
    while (!url.empty() && url.back() == L'\0') url.pop_back();
    return url;
}

class TestRoot final : public SecondTrust {
public:
    explicit TestRoot(Certificate root) : m_root(std::move(root)) {}

    // Only a server whose root the system does not know may be one of the test root's.
    // Wine reports every refused certificate as a failed channel, without the reason.
    bool may_accept(DWORD flags) const override {
        return flags == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA ||
               flags == WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
    }

    // The certificate is checked in `verify`, before anything of the response is read:
    // its chain against the test root alone, its dates, its use and the host name. That
    // is done for this one connection, so redirects (a new connection each) are not
    // followed.
    Attempt<void> prepare(HINTERNET request) const override {
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                      SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
        if (!::WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) {
            return failed(winhttp_error_text(::GetLastError()));
        }
        DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
        ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        ::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
        return {};
    }

    Attempt<void> verify(HINTERNET request, const Target& target) const override {
        return verify_against(m_root.get(), request, target.host);
    }

    // Should a redirect have been followed all the same, it is refused; where the system
    // does not tell the URL it ended at (Wine), the switches in `prepare` are all there
    // is, and the tests check that a redirect comes back unfollowed.
    Attempt<void> check_response(HINTERNET request, const Target& target) const override {
        const std::wstring ended_at = final_url(request);
        if (!ended_at.empty() && !same_place(ended_at, target)) {
            return failed("redirects are not followed with the test root");
        }
        return {};
    }

private:
    Certificate m_root;
};

}  // namespace

}  // namespace qova::platform::windows_backend

namespace qova::platform {

std::unique_ptr<HttpClient> make_http_client_with_test_root(long timeout_seconds, const std::string& ca_file) {
    auto root = windows_backend::load_root(ca_file);
    if (!root) return windows_backend::make_winhttp_client(timeout_seconds, nullptr);
    return windows_backend::make_winhttp_client(timeout_seconds,
                                                std::make_unique<windows_backend::TestRoot>(std::move(root)));
}

}  // namespace qova::platform
