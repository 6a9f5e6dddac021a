// The network printer connection over Winsock against loopback listeners that play a
// printer: one that takes the job, one that never accepts, one that stops reading, one
// that hangs up, and ones that answer status requests as a printer in each state would.
// Every socket is opened and closed here.

#include <winsock2.h>
// After winsock2.h, which it needs.
#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/printer_ports.hpp"
#include "platform/windows/system_text.hpp"
#include "print/print_commands.hpp"
#include "status_printer_end.hpp"

namespace {

using namespace qova;
using Clock = std::chrono::steady_clock;
using platform::windows_backend::error_text;
using test_support::Reply;
using test_support::StatusPrinterEnd;

// Neighbouring bytes differ by 7 modulo 256 and the sequence repeats only after 256 bytes, so
// dropped or reordered data does not compare equal by chance.
print::Bytes pattern(std::size_t size) {
    print::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// Starts Winsock before the first test and releases it after the last. Socket calls fail until
// WSAStartup has succeeded, and each successful start needs one cleanup.
class Winsock : public ::testing::Environment {
public:
    void SetUp() override {
        WSADATA data{};
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { ::WSACleanup(); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it must not be deleted here.
const auto* const winsock = ::testing::AddGlobalTestEnvironment(new Winsock);

// A listener that plays a printer for a single connection. The constructor binds a free loopback
// port and, except in NeverAccept, starts a thread that serves one client. The results are read
// through received or status_end, which wait for that thread to end.
class FakeNetworkPrinter {
public:
    // NeverAccept is played by the constructor alone, without a thread; the other three differ in
    // how serve treats the connection.
    enum class Mode { Capture, NeverRead, CloseAfterFirstRead, NeverAccept };

    // With `status`, the printer answers status requests as a printer in that state would.
    explicit FakeNetworkPrinter(Mode mode, int family = AF_INET, std::optional<Reply> status = std::nullopt)
        : m_mode(mode), m_status(status ? std::optional<StatusPrinterEnd>(*status) : std::nullopt) {
        m_socket = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
        // Set before listen, because an accepted socket takes over the options of its listener.
        if (mode == Mode::NeverRead) {
            // Small buffers, so that the stream cannot all sit in the system.
            const int small = 4096;
            ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
        }
        // Zeroed, so the port is 0 and the system picks a free one. getsockname fills the chosen
        // port in afterwards.
        sockaddr_storage address{};
        int length = 0;
        if (family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            length = sizeof *v6;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *v4;
        }
        // The short circuit leaves m_bound false if either step fails. The shorter queue for
        // NeverAccept takes fewer connections to fill.
        m_bound = ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                  ::listen(m_socket, mode == Mode::NeverAccept ? 1 : 4) == 0;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        // The port is stored in network byte order and has to be turned round before it is put
        // into an address text.
        m_port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        if (mode == Mode::NeverAccept) {
            // Fill the accept queue so that the next connection attempt is never answered.
            for (int i = 0; i < 4; ++i) {
                const SOCKET filler = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                // A blocking connect would hang the constructor itself once the queue is full.
                u_long non_blocking = 1;
                ::ioctlsocket(filler, FIONBIO, &non_blocking);
                ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
                // Kept open until the destructor, since closing them could make room in the queue
                // again.
                m_fillers.push_back(filler);
            }
            // The connects above return before they are complete; this gives them time to take
            // their places.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } else if (m_bound) {
            // Started last, when the members it uses are set up. Without a bound socket there is
            // nothing to accept, so no thread is made.
            m_thread = std::thread([this] { serve(); });
        }
    }
    ~FakeNetworkPrinter() {
        // Set before the join so that a NeverRead loop can end. Closing the listener then wakes an
        // accept that no client ever reached, which would otherwise keep the join waiting forever.
        m_stop = true;
        ::closesocket(m_socket);
        // There may be nothing to join: NeverAccept has no thread, and received or status_end may
        // have joined it already.
        if (m_thread.joinable()) m_thread.join();
        for (const SOCKET filler : m_fillers) ::closesocket(filler);
    }
    bool bound() const { return m_bound; }
    // The caller gives the host as it should appear in the address, so IPv6 needs its brackets:
    // "[::1]" becomes "[::1]:" and the port.
    std::string at(std::string_view host) const { return std::string(host) + ":" + std::to_string(m_port); }
    print::Bytes received() {
        // The join is what makes reading m_received correct without a lock. In Capture mode it
        // returns once the sender has closed its connection, so call this after the send.
        if (m_thread.joinable()) m_thread.join();
        return m_received;
    }
    StatusPrinterEnd status_end() {
        if (m_thread.joinable()) m_thread.join();
        // Only for a printer made with a status, as m_status is used without a check. The thread
        // has ended by now, so nothing else touches it.
        m_status->finish();
        return *m_status;
    }

private:
    void serve() {
        const SOCKET client = ::accept(m_socket, nullptr, nullptr);
        // This is also the way out when the destructor closes the listener before a client has
        // come.
        if (client == INVALID_SOCKET) return;
        std::vector<char> buffer(65536);
        while (!m_stop) {
            if (m_mode == Mode::NeverRead) {
                // Holds the connection open without reading, so the sender's data backs up. The
                // flag is looked at every 50 ms, which bounds how long the destructor waits.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            const int n = ::recv(client, buffer.data(), static_cast<int>(buffer.size()), 0);
            // Zero means the sender closed in an orderly way; a negative result is a socket error.
            // Both end the job.
            if (n <= 0) break;
            if (m_status) {
                // With a status set, the bytes go to the status end, which sorts out requests and
                // says what to answer. m_received stays empty, so such tests must use status_end.
                const auto answers =
                    m_status->take({reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(n)});
                if (!answers.empty()) {
                    std::this_thread::sleep_for(m_status->answer_delay());
                    ::send(client, reinterpret_cast<const char*>(answers.data()), static_cast<int>(answers.size()), 0);
                }
                continue;
            }
            // Only the first n bytes are from this read; the rest of the buffer is left over from
            // earlier ones.
            m_received.insert(m_received.end(), buffer.begin(), buffer.begin() + n);
            if (m_mode == Mode::CloseAfterFirstRead) {
                const linger reset{1, 0};  // close with a reset, like a printer that powers off
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
                break;
            }
        }
        ::closesocket(client);
    }

    Mode m_mode;
    SOCKET m_socket = INVALID_SOCKET;
    int m_port = 0;
    bool m_bound = false;
    // Atomic because the destructor writes it while the serving thread reads it.
    std::atomic<bool> m_stop = false;
    std::optional<StatusPrinterEnd> m_status;
    std::thread m_thread;
    std::vector<SOCKET> m_fillers;
    print::Bytes m_received;
};

// Makes new printer ports for each test and sends with a fixed configuration, so a test supplies
// only address and job.
class NetworkPrinter : public ::testing::Test {
protected:
    std::unique_ptr<platform::PrinterPorts> ports = platform::make_printer_ports();
    Status send(const std::string& target, const print::Bytes& job) {
        print::PrinterConfig config{print::PrinterKind::Network, target, 80, 1, true, false, false, std::nullopt};
        return print::send_to_printer(*ports, config, job);
    }
};

TEST_F(NetworkPrinter, BytesArriveExactlyOverIPv4AndIPv6) {
    const auto job = pattern(300'000);
    FakeNetworkPrinter v4(FakeNetworkPrinter::Mode::Capture);
    ASSERT_TRUE(v4.bound());
    const auto sent = send(v4.at("127.0.0.1"), job);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(v4.received(), job);

    FakeNetworkPrinter v6(FakeNetworkPrinter::Mode::Capture, AF_INET6);
    // Skipped where IPv6 loopback is not available.
    if (v6.bound()) {
        const auto sent_v6 = send(v6.at("[::1]"), job);
        ASSERT_TRUE(sent_v6.has_value()) << sent_v6.error();
        EXPECT_EQ(v6.received(), job);
    }
}

TEST_F(NetworkPrinter, AddressesThatCannotBeUsed) {
    EXPECT_EQ(send("127.0.0.1:99999", {1}).error(), "alamat printer tidak valid (127.0.0.1:99999): invalid port value");
    // A bare IPv6 address gets no default port and does not resolve as one.
    EXPECT_EQ(send("::1", {1}).error().rfind("alamat printer tidak valid (::1): ", 0), 0u);
    // The .invalid ending is reserved and never resolves. What follows the prefix is the
    // resolver's own text and is not compared.
    EXPECT_EQ(send("printer.invalid:9100", {1}).error().rfind("alamat printer tidak valid (printer.invalid:9100): ", 0),
              0u);

    std::string refused;
    {
        // The destructor at the end of this block closes the listener, so the address stays valid
        // but the port refuses connections.
        FakeNetworkPrinter closed(FakeNetworkPrinter::Mode::Capture);
        refused = closed.at("127.0.0.1");
    }
    EXPECT_EQ(send(refused, {1}).error(), "printer " + refused + " tidak menjawab: " + error_text(WSAECONNREFUSED));
}

TEST_F(NetworkPrinter, APrinterThatNeverAnswersTimesOutAfterFiveSeconds) {
    FakeNetworkPrinter silent(FakeNetworkPrinter::Mode::NeverAccept);
    ASSERT_TRUE(silent.bound());
    const auto start = Clock::now();
    const auto result = send(silent.at("127.0.0.1"), {1});
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "printer " + silent.at("127.0.0.1") + " tidak menjawab: " + error_text(WSAETIMEDOUT));
    std::printf("connect to a full backlog gave up after %.2f s\n", elapsed);
    // Half a second below the five second limit, to allow for timer differences. A connection
    // refused at once would fall far short of it.
    EXPECT_GE(elapsed, 4.5);
}

TEST_F(NetworkPrinter, APrinterThatStopsReadingTimesOutTheSend) {
    FakeNetworkPrinter stuck(FakeNetworkPrinter::Mode::NeverRead);
    const auto start = Clock::now();
    // 16 MiB is far more than the 4096 byte receive buffer and the sender's own buffer can hold,
    // so the send has to stall.
    const auto result = send(stuck.at("127.0.0.1"), pattern(16 << 20));
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "gagal mengirim ke printer: printer tidak menerima data dalam 5 detik");
    std::printf("send to a printer that stopped reading gave up after %.2f s\n", elapsed);
}

TEST_F(NetworkPrinter, APrinterThatHangsUpMidJobFailsTheSend) {
    FakeNetworkPrinter flaky(FakeNetworkPrinter::Mode::CloseAfterFirstRead);
    // The printer reads at most 64 KiB before it resets the connection, which leaves most of the
    // 32 MiB unsent.
    const auto result = send(flaky.at("127.0.0.1"), pattern(32 << 20));
    ASSERT_FALSE(result.has_value());
    // The ending is left open because the system's text for a lost connection can vary.
    EXPECT_EQ(result.error().rfind("gagal mengirim ke printer: ", 0), 0u) << result.error();
}

TEST_F(NetworkPrinter, OnlyClearFaultsInTheStatusHoldTheReceiptBack) {
    const auto job = pattern(300'000);
    for (const auto& c : test_support::HEALTH_CASES) {
        SCOPED_TRACE(static_cast<int>(c.reply));
        // Capture keeps the loop reading until the sender closes, while the reply decides how
        // status requests are answered.
        FakeNetworkPrinter printer(FakeNetworkPrinter::Mode::Capture, AF_INET, c.reply);
        const print::PrinterConfig config{
            print::PrinterKind::Network, printer.at("127.0.0.1"), 80, 1, true, false, false, std::nullopt};
        const auto sent = print::send_to_printer(*ports, config, job, print::StatusCheck::First);
        // status_end waits for the sender to hang up, so the verdict covers everything that
        // reached the printer.
        test_support::expect_health_case(c, sent, printer.status_end(), job);
    }
}

}  // namespace
