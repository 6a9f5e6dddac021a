// HTTPS for the updater on Linux: libcurl, which verifies certificates and host names
// against the system's store. A test build swaps that store for its own root through
// the extra setup (http_client_curl_test_root.cpp); no build turns a check off.

#include <memory>
#include <mutex>

#include "platform/linux/curl_client.hpp"

namespace qova::platform::linux_backend {

namespace {

// An installer is a few megabytes; anything far larger is not one.
constexpr std::size_t MAX_BODY = 256u << 20;

struct Body {
    std::vector<std::uint8_t> bytes;
    bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    if (body->bytes.size() + n > MAX_BODY) {
        body->too_large = true;
        return 0;
    }
    body->bytes.insert(body->bytes.end(), data, data + n);
    return n;
}

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient(long timeout_seconds, ExtraSetup extra_setup)
        : m_timeout(timeout_seconds), m_extra_setup(std::move(extra_setup)) {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    Result<std::vector<std::uint8_t>> get(std::string_view url) override {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) return fail("curl unavailable");
        const std::string target(url);
        Body body;
        char error[CURL_ERROR_SIZE] = {};
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, target.c_str());
        // https only, also after redirects; certificates and host names are checked.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (m_extra_setup) m_extra_setup(c);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, m_timeout);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "QOVA-POS-updater");
        const CURLcode rc = curl_easy_perform(c);
        if (body.too_large) return fail("response too large");
        if (rc != CURLE_OK) return fail(error[0] ? error : curl_easy_strerror(rc));
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) return fail("HTTP status " + std::to_string(status));
        return std::move(body.bytes);
    }

private:
    long m_timeout;
    ExtraSetup m_extra_setup;
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_client(long timeout_seconds, ExtraSetup extra_setup) {
    return std::make_unique<CurlHttpClient>(timeout_seconds, std::move(extra_setup));
}

}  // namespace qova::platform::linux_backend

namespace qova::platform {

std::unique_ptr<HttpClient> make_http_client(long timeout_seconds) {
    return linux_backend::make_curl_client(timeout_seconds, {});
}

}  // namespace qova::platform
