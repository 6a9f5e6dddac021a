// The WinHTTP client against real loopback HTTPS servers (with_https_servers.sh): the
// test build's root is trusted besides the system's, and nothing else is.

#include <winsock2.h>
// After winsock2.h, which must come first.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/updater_io.hpp"
#include "platform/updater_test_root.hpp"

namespace {

using namespace qova;

std::string port_of(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr ? value : "0";
}

// By name: Wine matches a certificate's DNS names, not its IP addresses.
std::string url(const char* port_variable, const std::string& path) {
    return "https://localhost:" + port_of(port_variable) + path;
}

std::vector<std::uint8_t> pattern() {
    std::vector<std::uint8_t> bytes(300000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
    return bytes;
}

class WinHttp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(port_of("QOVA_TEST_HTTPS_PORT"), "0") << "run through with_https_servers.sh"; }
    std::unique_ptr<platform::HttpClient> http =
        platform::make_http_client_with_test_root(30, QOVA_TEST_KEYS_DIR "/ca.crt");
};

TEST_F(WinHttp, TheBodyOfAServerOfTheTestRoot) {
    const auto body = http->get(url("QOVA_TEST_HTTPS_PORT", "/body.bin"));
    ASSERT_TRUE(body.has_value()) << body.error();
    EXPECT_EQ(*body, pattern());
}

TEST_F(WinHttp, StatusesOutside2xxAreErrors) {
    for (const std::string status : {"404", "500", "302"}) {
        const auto answer = http->get(url("QOVA_TEST_HTTPS_PORT", "/status/" + status));
        ASSERT_FALSE(answer.has_value()) << status;
        EXPECT_EQ(answer.error(), "HTTP status " + status);
    }
    const auto empty = http->get(url("QOVA_TEST_HTTPS_PORT", "/status/204"));
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_TRUE(empty->empty());
}

TEST_F(WinHttp, RefusedPeersAndUrls) {
    struct Case {
        const char* what;
        std::unique_ptr<platform::HttpClient>& client;
        std::string url;
        std::string error_start;
    };
    auto system_only = platform::make_http_client(30);
    const Case cases[] = {
        {"plain http, never sent", http, "http://127.0.0.1:" + port_of("QOVA_TEST_HTTPS_PORT") + "/body.bin",
         "Protocol \"http\" not supported"},
        {"a self-signed certificate", http, url("QOVA_TEST_UNTRUSTED_PORT", "/body.bin"),
         "SSL certificate problem: the server certificate is not issued by a trusted authority"},
        {"the test root's certificate for another host", http, url("QOVA_TEST_WRONG_HOST_PORT", "/body.bin"),
         "SSL certificate problem: the server certificate does not match the host name"},
        // Wine gives no reason when the system refuses a certificate.
        {"the test root, when the build does not name it", system_only, url("QOVA_TEST_HTTPS_PORT", "/body.bin"),
         "SSL certificate problem: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = c.client->get(c.url);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().rfind(c.error_start, 0), 0u) << answer.error();
    }
}

// A peer that takes the connection and never answers the TLS handshake: the client
// gives up once its time is over.
TEST_F(WinHttp, ASilentPeerTimesOut) {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    int length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    auto impatient = platform::make_http_client_with_test_root(2, QOVA_TEST_KEYS_DIR "/ca.crt");
    const auto answer = impatient->get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
    ::closesocket(listener);
    ::WSACleanup();
    ASSERT_FALSE(answer.has_value());
    EXPECT_FALSE(answer.error().empty());
}

// The release at the pace of a weak mobile signal, and one whose server stops sending.
TEST_F(WinHttp, ASlowDownloadCompletesForAsLongAsBytesKeepComing) {
    const auto begun = std::chrono::steady_clock::now();
    const auto body = http->download(url("QOVA_TEST_HTTPS_PORT", "/slow/3000000/50000"), std::chrono::seconds(30),
                                     std::size_t{512} << 20);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
    ASSERT_TRUE(body.has_value()) << body.error();
    ASSERT_EQ(body->size(), 3000000u);
    for (std::size_t i = 0; i < body->size(); i += 4099) ASSERT_EQ((*body)[i], i * 7 % 251) << i;
    std::printf("3 MB at 50 KB/s downloaded in %.1f s\n", took.count());
}

TEST_F(WinHttp, ADownloadThatStallsFailsAfterThirtySecondsWithoutAByte) {
    // 200 kB over 4 s, then 35 s of nothing, then the rest: a client that waits longer
    // than 30 s gets the whole file, one that counts from the start gives up too early.
    const auto begun = std::chrono::steady_clock::now();
    const auto body = http->download(url("QOVA_TEST_HTTPS_PORT", "/stall/3000000/200000/50000/35"),
                                     std::chrono::seconds(30), std::size_t{512} << 20);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), "no data received for 30 seconds");
    EXPECT_GE(took.count(), 33.5);
    std::printf("the stalled download failed after %.1f s\n", took.count());
}

// A body beyond the download's limit is refused, however it comes.
TEST_F(WinHttp, ADownloadStopsAtItsLimit) {
    const auto body = http->download(url("QOVA_TEST_HTTPS_PORT", "/body.bin"), std::chrono::seconds(30), 1U << 17);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), "response larger than 131072 bytes");
}

}  // namespace
