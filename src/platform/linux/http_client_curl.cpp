// HTTPS for the updater on Linux: libcurl, which verifies certificates and host names
// against the system's store. A test build swaps that store for its own root through
// the extra setup (http_client_curl_test_root.cpp); no build turns a check off.

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/linux/curl_client.hpp"

namespace qova::platform::linux_backend {

namespace {

// A manifest is a few kilobytes; anything far larger is not one.
constexpr std::size_t MAX_BODY = 256u << 20;

struct Body {
    std::vector<std::uint8_t> bytes;
    std::size_t limit = MAX_BODY;
    bool too_large = false;
};

// curl's own low-speed check averages over a few seconds, so it ends a stalled transfer
// some seconds late; this one counts from the last byte that came, checked at least once
// a second.
struct Idle {
    std::chrono::steady_clock::duration limit;
    curl_off_t received = -1;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    bool stalled = false;
};

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* idle = static_cast<Idle*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (received != idle->received) {
        idle->received = received;
        idle->last = now;
        return 0;
    }
    if (now - idle->last < idle->limit) return 0;
    idle->stalled = true;
    return 1;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    if (body->bytes.size() + n > body->limit) {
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
        return fetch(url, [this](CURL* c) { curl_easy_setopt(c, CURLOPT_TIMEOUT, m_timeout); }, MAX_BODY, {});
    }

    Result<std::vector<std::uint8_t>> download(std::string_view url, std::chrono::seconds idle,
                                               std::size_t max_bytes) override {
        const long seconds = static_cast<long>(idle.count());
        Idle watch{idle};
        auto body = fetch(
            url,
            [seconds, max_bytes, &watch](CURL* c) {
                curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, seconds);
                curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
                curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
                curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
                // Its timer also wakes the transfer every second while nothing arrives.
                curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
                curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
                curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
            },
            max_bytes, idle_timeout_text(idle));
        if (!body && watch.stalled) return fail(idle_timeout_text(idle));
        return body;
    }

private:
    // `stalled`: the text of a transfer the low-speed limit ended, if it has one.
    template <class Limits>
    Result<std::vector<std::uint8_t>> fetch(std::string_view url, const Limits& limits, std::size_t max_bytes,
                                            const std::string& stalled) {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) return fail("curl unavailable");
        const std::string target(url);
        Body body;
        body.limit = max_bytes;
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
        limits(c);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "QOVA-POS-updater");
        const CURLcode rc = curl_easy_perform(c);
        if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) return fail(too_large_text(max_bytes));
        if (rc == CURLE_OPERATION_TIMEDOUT && !stalled.empty()) return fail(stalled);
        if (rc != CURLE_OK) return fail(error[0] ? error : curl_easy_strerror(rc));
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) return fail("HTTP status " + std::to_string(status));
        return std::move(body.bytes);
    }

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
