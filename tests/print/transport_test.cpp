// The printer connections against real peers: a loopback TCP printer, a pseudo-terminal
// pair from socat standing in for a serial printer, and a fake sysfs tree for the
// port list. Every process and socket is started and ended here.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/register_commands.hpp"
#include "bridge/command_surface.hpp"
#include "line_speed.hpp"
#include "platform/linux/printer_backends.hpp"
#include "platform/printer_ports.hpp"
#include "print/print_commands.hpp"
#include "recording_reply.hpp"
#include "status_printer_end.hpp"

namespace {

using namespace qova;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Byte i is (i * 7 + 3) mod 256: 3, 10, 17, up to 255 at i = 36, then 6. Because 7 is odd, each
// run of 256 bytes holds every value once, so control bytes that a terminal might translate are
// included, and a lost or repeated byte shifts the rest visibly.
print::Bytes pattern(std::size_t size) {
    print::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// A loopback listener that plays a network printer.
class FakeNetworkPrinter {
public:
    // Capture reads until the sender closes. NeverRead accepts and then leaves the data unread.
    // CloseAfterFirstRead resets the connection after one chunk. NeverAccept starts no serving
    // thread at all.
    enum class Mode { Capture, NeverRead, CloseAfterFirstRead, NeverAccept };

    // Port 0 lets the kernel choose a free port, which getsockname then reports through port(). A
    // fixed port may be taken already; then bound() is false, no thread starts and received()
    // stays empty.
    explicit FakeNetworkPrinter(Mode mode, int family = AF_INET, int port = 0) : m_mode(mode) {
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Set before listen, because accepted sockets take their receive buffer size from the
        // listener.
        if (mode == Mode::NeverRead) {
            // Small buffers, so that the stream cannot all sit in the kernel.
            const int small = 4096;
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            v6->sin6_port = htons(static_cast<std::uint16_t>(port));
            length = sizeof *v6;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            v4->sin_port = htons(static_cast<std::uint16_t>(port));
            length = sizeof *v4;
        }
        // On Linux a backlog of 0 still admits one finished connection, which is why NeverAccept
        // also needs fillers to occupy the queue.
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                  ::listen(m_fd, mode == Mode::NeverAccept ? 0 : 4) == 0;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        if (mode == Mode::NeverAccept) {
            // Fill the accept queue so that the next connection attempt is never answered.
            for (int i = 0; i < 4; ++i) {
                // Non-blocking, since a connect that finds the queue full would otherwise hang the
                // constructor. The sockets stay open until the destructor, because closing them
                // early could free the queue.
                const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
                m_fillers.push_back(filler);
            }
            // Gives the filler handshakes time to settle before the test makes its own attempt.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } else if (m_bound) {
            // Started in the constructor body, when all members are initialised, including those
            // declared after m_thread that serve() uses.
            m_thread = std::thread([this] { serve(); });
        }
    }
    // The flag ends a NeverRead loop and the shutdown wakes an accept that is still waiting. The
    // join comes before the close so that the thread never works on a closed descriptor.
    ~FakeNetworkPrinter() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        for (int filler : m_fillers) ::close(filler);
        ::close(m_fd);
    }
    bool bound() const { return m_bound; }
    int port() const { return m_port; }
    // Joining first means the whole stream has been read and m_received needs no lock. In Capture
    // mode this returns only once the sender has closed its connection, so a successful connection
    // must come before the call.
    print::Bytes received() {
        if (m_thread.joinable()) m_thread.join();
        return m_received;
    }

private:
    void serve() {
        // Serves a single connection. A negative result is the normal way out when the destructor
        // shuts the listener down before anyone connected.
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::uint8_t buffer[65536];
        while (!m_stop) {
            if (m_mode == Mode::NeverRead) {
                // Keeps the connection open without draining it, and wakes every 50 ms to see
                // whether the destructor has asked it to stop.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            m_received.insert(m_received.end(), buffer, buffer + n);
            if (m_mode == Mode::CloseAfterFirstRead) {
                const linger reset{1, 0};  // close with a reset, like a printer that powers off
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                break;
            }
        }
        ::close(client);
    }

    Mode m_mode;
    int m_fd = -1;
    int m_port = 0;
    bool m_bound = false;
    // Atomic because the destructor sets it while serve() polls it on the other thread.
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
    std::vector<int> m_fillers;
    print::Bytes m_received;
};

class NetworkPrinter : public ::testing::Test {
protected:
    std::unique_ptr<platform::PrinterPorts> ports = platform::make_printer_ports();
    // Goes through the same send_to_printer entry for each case, with only the target and job
    // varying. A failure comes back as the error text that the tests compare.
    Status send(const std::string& target, const print::Bytes& job) {
        print::PrinterConfig config{print::PrinterKind::Network, target, 80, 1, true, false, false, std::nullopt};
        return print::send_to_printer(*ports, config, job);
    }
};

// At 300,000 bytes the job needs at least five reads of the 65,536-byte buffer, so the comparison
// also covers reassembly across chunks.
TEST_F(NetworkPrinter, BytesArriveExactlyWithOrWithoutAPort) {
    const auto job = pattern(300'000);
    FakeNetworkPrinter explicit_port(FakeNetworkPrinter::Mode::Capture);
    ASSERT_TRUE(send("127.0.0.1:" + std::to_string(explicit_port.port()), job).has_value());
    EXPECT_EQ(explicit_port.received(), job);

    // Runs only where the IPv6 loopback can be bound; a machine without it skips this part instead
    // of failing.
    FakeNetworkPrinter v6(FakeNetworkPrinter::Mode::Capture, AF_INET6);
    if (v6.bound()) {
        ASSERT_TRUE(send("[::1]:" + std::to_string(v6.port()), job).has_value());
        EXPECT_EQ(v6.received(), job);
    }
    // A target without a port must reach 9100. That port is fixed, so the check is skipped when
    // something else on the machine holds it.
    FakeNetworkPrinter default_port(FakeNetworkPrinter::Mode::Capture, AF_INET, 9100);
    if (default_port.bound()) {
        ASSERT_TRUE(send("127.0.0.1", job).has_value());
        EXPECT_EQ(default_port.received(), job);
    }
}

// 99999 is above the 16-bit limit of 65535, and a colon with nothing after it is an error rather
// than a request for the default port. For the bare IPv6 address only the prefix is compared,
// leaving the resolver's wording open.
TEST_F(NetworkPrinter, AddressesThatCannotBeUsed) {
    EXPECT_EQ(send("127.0.0.1:99999", {1}).error(), "alamat printer tidak valid (127.0.0.1:99999): invalid port value");
    EXPECT_EQ(send("127.0.0.1:", {1}).error(), "alamat printer tidak valid (127.0.0.1:): invalid port value");
    // A bare IPv6 address gets no default port and does not resolve as one.
    EXPECT_EQ(send("::1", {1}).error().rfind("alamat printer tidak valid (::1): ", 0), 0u);

    // The listener is destroyed at the end of the inner scope, which leaves a port number that was
    // just valid but has nobody listening, so the connection is refused at once.
    int refused_port = 0;
    {
        FakeNetworkPrinter closed(FakeNetworkPrinter::Mode::Capture);
        refused_port = closed.port();
    }
    EXPECT_EQ(send("127.0.0.1:" + std::to_string(refused_port), {1}).error(),
              "printer 127.0.0.1:" + std::to_string(refused_port) + " tidak menjawab: Connection refused");
}

// The lower bound shows that the sender really waited and did not fail early; the upper bound of
// 15 seconds leaves room for a slow machine.
TEST_F(NetworkPrinter, APrinterThatNeverAnswersTimesOutAfterFiveSeconds) {
    FakeNetworkPrinter silent(FakeNetworkPrinter::Mode::NeverAccept);
    const auto start = Clock::now();
    const auto result = send("127.0.0.1:" + std::to_string(silent.port()), {1});
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "printer 127.0.0.1:" + std::to_string(silent.port()) + " tidak menjawab: Connection timed out");
    EXPECT_GE(elapsed, std::chrono::milliseconds(4500));
    EXPECT_LT(elapsed, std::chrono::seconds(15));
}

// The connection succeeds here, so it is the write that stalls. 16 << 20 is 16,777,216 bytes,
// meant to be far more than the socket buffers of both ends can absorb.
TEST_F(NetworkPrinter, APrinterThatStopsReadingTimesOutTheSend) {
    FakeNetworkPrinter stuck(FakeNetworkPrinter::Mode::NeverRead);
    const auto result = send("127.0.0.1:" + std::to_string(stuck.port()), pattern(16 << 20));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "gagal mengirim ke printer: printer tidak menerima data dalam 5 detik");
}

// 32 << 20 is 33,554,432 bytes, so most of the job is still unsent when the reset arrives. The
// cause after the prefix depends on which write notices it, so only the prefix is checked.
TEST_F(NetworkPrinter, APrinterThatHangsUpMidJobFailsTheSendNotTheShell) {
    FakeNetworkPrinter flaky(FakeNetworkPrinter::Mode::CloseAfterFirstRead);
    const auto result = send("127.0.0.1:" + std::to_string(flaky.port()), pattern(32 << 20));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().rfind("gagal mengirim ke printer: ", 0), 0u) << result.error();
    // Still here: no SIGPIPE reached the process.
}

// The printer commands as the shell wires them, on the shell's own runtime.
class PrinterCommands : public ::testing::Test {
protected:
    // The commands get the real printer ports and runtime but a data directory that always fails,
    // which shows that the commands tested here work without one. The context holds plain
    // pointers, so both objects must outlive the surface.
    PrinterCommands() : surface(runtime, authority()) {
        app::CommandContext context{[] { return Result<fs::path>(fail("no data directory in this test")); }};
        context.printers = ports.get();
        context.runtime = &runtime;
        app::register_commands(surface, context);
    }
    // Static because it runs in the initialiser list, before the fixture is complete. It uses
    // EXPECT_TRUE since ASSERT_TRUE cannot be used in a function that returns a value.
    static bridge::PermissionAuthority authority() {
        bridge::PermissionAuthority a;
        EXPECT_TRUE(a.add(bridge::grant_remote_commands(*url::parse("https://qovashop.id"))).has_value());
        return a;
    }
    // Calls from the same origin that authority() granted. The reply is shared with the surface,
    // so the answer can arrive later from another thread while the test waits on it with wait_for.
    std::shared_ptr<test_support::RecordingReply> request(const std::string& name, Json args) {
        auto reply = std::make_shared<test_support::RecordingReply>();
        surface.handle({name, std::move(args), bridge::Caller{"main", false, "https://qovashop.id"}, reply});
        return reply;
    }
    static Json drawer_at(int port) {
        return {{"config", {{"kind", "network"}, {"target", "127.0.0.1:" + std::to_string(port)}, {"paperMm", 58}}}};
    }

    // Declaration order matters: surface is built last from runtime, and is destroyed first, while
    // the runtime and ports its commands refer to still exist.
    std::unique_ptr<platform::PrinterPorts> ports = platform::make_printer_ports();
    Runtime runtime{2, 4};  // as the shell runs it
    bridge::CommandSurface surface;
};

// Two printers that never answer take up both workers. The drawer command and the port list issued
// after them must still finish first.
TEST_F(PrinterCommands, PrintersThatNeverAnswerDoNotHoldUpTheNextCommands) {
    FakeNetworkPrinter off(FakeNetworkPrinter::Mode::NeverAccept);
    FakeNetworkPrinter also_off(FakeNetworkPrinter::Mode::NeverAccept);
    FakeNetworkPrinter on(FakeNetworkPrinter::Mode::Capture);
    // As many stalled commands as there are workers.
    auto stalled = request("open_drawer", drawer_at(off.port()));
    auto also_stalled = request("open_drawer", drawer_at(also_off.port()));
    auto drawer = request("open_drawer", drawer_at(on.port()));
    auto list = request("printer_list", Json::object());

    const auto drawer_answers = drawer->wait_for(1, std::chrono::seconds(30));
    const auto list_answers = list->wait_for(1, std::chrono::seconds(30));
    // Counted right after the quick answers. The 30-second waits outlast the five-second connect
    // timeout, so commands that had queued behind the stalled ones would still answer in time;
    // only this count of 0 shows that they did not wait.
    const std::size_t stalled_before = stalled->count() + also_stalled->count();
    ASSERT_EQ(drawer_answers.size(), 1u);
    EXPECT_TRUE(drawer_answers[0].has_value()) << drawer_answers[0].error();
    ASSERT_EQ(list_answers.size(), 1u);
    EXPECT_TRUE(list_answers[0].has_value() && list_answers[0]->contains("serial"));
    EXPECT_EQ(stalled_before, 0u) << "the stalled printers answered first";
    EXPECT_EQ(on.received(), print::drawer_job());

    // The stalled commands must still end, each with the timeout error that names its own port, so
    // neither reply is lost or swapped.
    for (auto& [reply, printer] : {std::pair{stalled, &off}, std::pair{also_stalled, &also_off}}) {
        const auto answers = reply->wait_for(1, std::chrono::seconds(30));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].error(),
                  "printer 127.0.0.1:" + std::to_string(printer->port()) + " tidak menjawab: Connection timed out");
    }
}

// socat's pseudo-terminal pair: the shell writes to A, the test reads from B.
class SerialPair {
public:
    // The process id in the directory name keeps test runs at the same time from sharing links.
    // The constructor does not fail by itself; tests check ready() before using the pair.
    SerialPair() : m_dir(fs::temp_directory_path() / ("qova-serial-" + std::to_string(::getpid()))) {
        fs::create_directories(m_dir);
        a = (m_dir / "A").string();
        b = (m_dir / "B").string();
        // Raw mode passes bytes through untranslated, and echo=0 keeps a terminal from sending
        // input back to its writer. The link option gives each terminal a known path in place of
        // its numbered one.
        const std::string left = "pty,raw,echo=0,link=" + a;
        const std::string right = "pty,raw,echo=0,link=" + b;
        char* argv[] = {const_cast<char*>("socat"), const_cast<char*>(left.c_str()), const_cast<char*>(right.c_str()),
                        nullptr};
        ::posix_spawnp(&m_pid, "socat", nullptr, nullptr, argv, environ);
        // Waits at most 100 * 20 ms = 2 seconds for socat to create both links.
        for (int i = 0; i < 100 && !(fs::exists(a) && fs::exists(b)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~SerialPair() {
        stop();
        fs::remove_all(m_dir);
    }
    // Ends socat, which takes both terminals away, and reaps it. A test may call this before the
    // destructor does, so the second call must do nothing: with m_pid at 0, kill would signal the
    // test's own process group.
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }
    // exists() follows links, so a link whose terminal is gone counts as not ready.
    bool ready() const { return fs::exists(a) && fs::exists(b); }

    // Reads from B until `count` bytes came or nothing more arrives for two seconds.
    print::Bytes read_b(std::size_t count) {
        // Non-blocking, so that an idle line cannot hold the read past the two-second limit.
        // O_NOCTTY keeps the terminal from becoming the process's controlling terminal.
        const int fd = ::open(b.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        print::Bytes got;
        auto last = Clock::now();
        while (got.size() < count && Clock::now() - last < std::chrono::seconds(2)) {
            std::uint8_t buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // Zero and errors alike count as nothing yet, and only the quiet time ends the wait. A
            // chunk is kept whole, so the result can be longer than count, which lets surplus
            // bytes show up in the comparison.
            if (n > 0) {
                got.insert(got.end(), buffer, buffer + n);
                last = Clock::now();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ::close(fd);
        return got;
    }

    std::string a;
    std::string b;

private:
    fs::path m_dir;
    pid_t m_pid = 0;
};

class SerialPrinter : public ::testing::Test {
protected:
    std::unique_ptr<platform::PrinterPorts> ports = platform::make_printer_ports();
    Status send(const std::string& port, std::optional<std::uint32_t> baud, const print::Bytes& job) {
        print::PrinterConfig config{print::PrinterKind::Serial, port, 58, 1, true, false, false, baud};
        return print::send_to_printer(*ports, config, job);
    }
};

// Reads the line settings back from the terminal after the job, since socat keeps the pair open
// and the settings outlast the sender's close.
TEST_F(SerialPrinter, BytesArriveAsSentAtTheConfiguredBaud) {
    SerialPair pair;
    ASSERT_TRUE(pair.ready());
    const auto job = pattern(1300);
    print::Bytes got;
    std::thread reader([&] { got = pair.read_b(job.size()); });
    ASSERT_TRUE(send(pair.a, 19200, job).has_value());
    reader.join();
    EXPECT_EQ(got, job);

    const int fd = ::open(pair.a.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B19200);
    // Eight data bits, no parity, one stop bit and no hardware flow control.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    ::close(fd);

    // The port was left at 19200 by the first job, so finding 9600 afterwards proves that a null
    // baud sets a rate and does not just keep the old one.
    std::thread again([&] { got = pair.read_b(7); });
    ASSERT_TRUE(send(pair.a, std::nullopt, print::drawer_job()).has_value());
    again.join();
    EXPECT_EQ(got, print::drawer_job());
    const int fd2 = ::open(pair.a.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::tcgetattr(fd2, &tio);
    EXPECT_EQ(::cfgetospeed(&tio), B9600);  // null baud
    ::close(fd2);
}

// These rates have no B constant in termios, unlike 9600 or 19200, so they need a different way to
// be set, and output_speed reads them back as plain numbers.
TEST_F(SerialPrinter, AnyRateThePortTakesIsSetAsAsked) {
    SerialPair pair;
    ASSERT_TRUE(pair.ready());
    for (const std::uint32_t baud : {14400u, 28800u, 56000u, 250000u}) {
        SCOPED_TRACE(baud);
        print::Bytes got;
        std::thread reader([&] { got = pair.read_b(7); });
        const auto sent = send(pair.a, baud, print::drawer_job());
        reader.join();
        EXPECT_TRUE(sent.has_value()) << sent.error();
        EXPECT_EQ(got, print::drawer_job());
        EXPECT_EQ(test_support::output_speed(pair.a), baud);
    }
    // Rate 0 would tell the port to hang up.
    EXPECT_EQ(send(pair.a, 0, {1}).error(),
              "port " + pair.a +
                  " tidak bisa dibuka: baud 0 tidak didukung. Pastikan printer menyala dan sudah "
                  "dipasangkan.");
}

TEST_F(SerialPrinter, APortInUseIsRefusedAtOpen) {
    SerialPair pair;
    ASSERT_TRUE(pair.ready());
    // The lock belongs to this open file description, so it conflicts with the sender's own open
    // even though both are in one process.
    const int holder = ::open(pair.a.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(
        send(pair.a, std::nullopt, {1, 2, 3}).error(),
        "port " + pair.a + " tidak bisa dibuka: port sedang dipakai. Pastikan printer menyala dan sudah dipasangkan.");
    ::close(holder);
}

TEST_F(SerialPrinter, ThePeerVanishingMidJobFailsTheSend) {
    SerialPair pair;
    ASSERT_TRUE(pair.ready());
    // The half second lets the send get under way, so that the loss hits the writes and not the
    // open.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pair.stop();
    });
    const auto result = send(pair.a, std::nullopt, pattern(4 << 20));  // nobody reads B: the writes back up
    killer.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().rfind("gagal mengirim ke printer: ", 0), 0u) << result.error();
}

// The reader drains at least 4,096 of 1,048,576 bytes and stops, so the job makes some progress
// before it stalls. The pair stays alive throughout, which makes this a timeout and not a hang-up.
TEST_F(SerialPrinter, APrinterThatStopsReadingMidJobTimesOut) {
    SerialPair pair;
    ASSERT_TRUE(pair.ready());
    std::thread reader([&] { pair.read_b(4096); });  // takes the start of the job, then nothing
    const auto start = Clock::now();
    const auto result = send(pair.a, std::nullopt, pattern(1 << 20));
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    reader.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "gagal mengirim ke printer: waktu habis setelah 10 detik");
    std::printf("serial job to a printer that stopped reading: failed after %.1f s\n", elapsed);
    // The error names a limit of 10 seconds; twice that allows for scheduling delays and closing
    // the port.
    EXPECT_LT(elapsed, 20.0);
}

// Finding the text unchanged shows that the file was neither truncated nor written before the
// refusal. /dev/null covers a character device that is no terminal, and the missing path must
// report the system's own reason.
TEST_F(SerialPrinter, AnythingButASerialDeviceIsRefusedUntouched) {
    const auto file = fs::temp_directory_path() / "qova-not-a-port.txt";
    std::ofstream(file) << "keep me";
    const auto result = send(file.string(), std::nullopt, {0x1B, 0x40});
    EXPECT_EQ(result.error(), "port " + file.string() +
                                  " tidak bisa dibuka: bukan perangkat serial. Pastikan printer menyala dan sudah "
                                  "dipasangkan.");
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    fs::remove(file);
    EXPECT_EQ(send("/dev/null", std::nullopt, {1}).error().find("bukan perangkat serial") != std::string::npos, true);
    EXPECT_EQ(send("/nonexistent/ttyUSB9", std::nullopt, {1}).error(),
              "port /nonexistent/ttyUSB9 tidak bisa dibuka: No such file or directory. Pastikan printer menyala dan "
              "sudah dipasangkan.");
}

// The cashier's own terminal and the consoles are terminals too, but never a printer:
// refused by the device, so a link with a port-like name does not get through either.
TEST_F(SerialPrinter, TerminalsOfPeopleAreNotPorts) {
    const auto dir = fs::temp_directory_path() / ("qova-terminals-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::string> targets = {"/dev/tty"};
    // Devices the machine lacks are skipped. As targets starts with one entry, the links are named
    // ttyUSB1, ttyUSB2 and so on, and /dev/tty is tried both directly and through a link.
    for (const char* device : {"/dev/tty", "/dev/console", "/dev/tty0", "/dev/tty1"}) {
        if (!fs::exists(device)) continue;
        const auto link = dir / ("ttyUSB" + std::to_string(targets.size()));
        fs::create_symlink(device, link);
        targets.push_back(link.string());
    }
    for (const auto& target : targets) {
        SCOPED_TRACE(target + " -> " + fs::weakly_canonical(target).string());
        EXPECT_EQ(send(target, std::nullopt, {0x1B, 0x40}).error(),
                  "port " + target +
                      " tidak bisa dibuka: bukan perangkat serial. Pastikan printer menyala dan "
                      "sudah dipasangkan.");
    }
    fs::remove_all(dir);
}

using test_support::expect_health_case;
using test_support::HEALTH_CASES;
using test_support::Reply;
using test_support::StatusPrinterEnd;

// Serves `fd` until it closes, `expected` job bytes came, or it stays quiet for a second.
StatusPrinterEnd play_printer(int fd, Reply reply, std::size_t expected) {
    StatusPrinterEnd end(reply);
    auto last = Clock::now();
    while (end.received() < expected && Clock::now() - last < std::chrono::seconds(1)) {
        // Polling in 50 ms steps lets the loop recheck its quiet time even when no data comes.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        std::uint8_t buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The serial tests pass a non-blocking descriptor, where this only means no data yet.
        // Other errors and end of stream finish the session.
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) break;
        last = Clock::now();
        // A read can mix status requests with job bytes, so the raw chunk goes to end, which keeps
        // its state between calls and returns the bytes to send back.
        const auto answers = end.take({buffer, static_cast<std::size_t>(n)});
        if (!answers.empty()) {
            std::this_thread::sleep_for(end.answer_delay());
            EXPECT_EQ(::write(fd, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
        }
    }
    end.finish();
    return end;
}

// A loopback listener whose one connection is served by play_printer.
class StatusNetworkPrinter {
public:
    StatusNetworkPrinter(Reply reply, std::size_t expected) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_fd, 1);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // The port is known before the thread starts, so a test can connect at once; the listen
        // queue holds the connection until accept4 runs. reply and expected are captured by value
        // because they are gone when the constructor returns.
        m_thread = std::thread([this, reply, expected] {
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            m_end = play_printer(client, reply, expected);
            ::close(client);
        });
    }
    ~StatusNetworkPrinter() {
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        ::close(m_fd);
    }
    // Waits for the connection to be played out, then returns what the thread recorded. Call it
    // once and only after a connection was made: a second join on the same thread throws.
    StatusPrinterEnd end() {
        m_thread.join();
        return m_end;
    }
    int port = 0;

private:
    int m_fd = -1;
    std::thread m_thread;
    StatusPrinterEnd m_end{Reply::Never};
};

print::PrinterConfig network_at(int port) {
    return {print::PrinterKind::Network, "127.0.0.1:" + std::to_string(port), 80, 1, true, false, false, std::nullopt};
}

// Each case gets a new printer, since one serves a single connection. end() waits for the serving
// thread, so the comparison sees everything that reached the printer.
TEST(PrinterHealthOverTheNetwork, OnlyClearFaultsHoldTheReceiptBack) {
    auto ports = platform::make_printer_ports();
    const auto job = pattern(300'000);
    for (const auto& c : HEALTH_CASES) {
        SCOPED_TRACE(static_cast<int>(c.reply));
        StatusNetworkPrinter printer(c.reply, job.size());
        const auto sent = print::send_to_printer(*ports, network_at(printer.port), job, print::StatusCheck::First);
        expect_health_case(c, sent, printer.end(), job);
    }
}

// Only delivery is asserted, for both settings: silence must not stop the job. The times are
// printed for information and have no limit.
TEST(PrinterHealthOverTheNetwork, WhatTheCheckAddsForAPrinterThatNeverAnswers) {
    auto ports = platform::make_printer_ports();
    const auto job = print::drawer_job();
    std::vector<double> ms[2];
    for (int run = 0; run < 5; ++run) {
        for (const auto check : {print::StatusCheck::Skip, print::StatusCheck::First}) {
            StatusNetworkPrinter printer(Reply::Never, job.size());
            const auto start = Clock::now();
            ASSERT_TRUE(print::send_to_printer(*ports, network_at(printer.port), job, check).has_value());
            // The comparison is the index: false puts unchecked runs in ms[0], true puts checked
            // runs in ms[1].
            ms[check == print::StatusCheck::First].push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    // With five sorted samples in each list, index 2 is the median.
    for (auto& samples : ms) std::sort(samples.begin(), samples.end());
    std::printf("print to a printer that never answers its status, median of 5: %.1f ms unchecked, %.1f ms checked\n",
                ms[0][2], ms[1][2]);
}

TEST(PrinterHealthOverSerial, OnlyClearFaultsHoldTheReceiptBack) {
    auto ports = platform::make_printer_ports();
    const auto job = pattern(1300);
    for (const auto& c : HEALTH_CASES) {
        SCOPED_TRACE(static_cast<int>(c.reply));
        // A new pair for each case keeps unread answers of one case out of the next.
        SerialPair pair;
        ASSERT_TRUE(pair.ready());
        // Opened for reading and writing, because the printer's answers travel back over the same
        // line as the job.
        const int b = ::open(pair.b.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        ASSERT_GE(b, 0);
        StatusPrinterEnd end(c.reply);
        std::thread printer([&] { end = play_printer(b, c.reply, job.size()); });
        const print::PrinterConfig config{print::PrinterKind::Serial, pair.a, 58, 1, true, false, false, std::nullopt};
        const auto sent = print::send_to_printer(*ports, config, job, print::StatusCheck::First);
        printer.join();
        ::close(b);
        expect_health_case(c, sent, end, job);
    }
}

// The stale byte is already waiting when the port is opened. If the sender took it for the answer
// to its first request, it would see a fault and hold back the job, although the printer reports
// ready.
TEST(PrinterHealthOverSerial, AnAnswerLeftOnTheLineIsNotTakenForToday) {
    auto ports = platform::make_printer_ports();
    const auto job = pattern(1300);
    SerialPair pair;
    ASSERT_TRUE(pair.ready());
    const int b = ::open(pair.b.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(b, 0);
    // An off-line answer the printer gave after an earlier job stopped waiting for it.
    const std::uint8_t stale = 0x1A;
    ASSERT_EQ(::write(b, &stale, 1), 1);
    // Lets socat carry the byte across to A before the sender opens it; arriving later, it would
    // test something else.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    StatusPrinterEnd end(Reply::Ready);
    std::thread printer([&] { end = play_printer(b, Reply::Ready, job.size()); });
    const print::PrinterConfig config{print::PrinterKind::Serial, pair.a, 58, 1, true, false, false, std::nullopt};
    const auto sent = print::send_to_printer(*ports, config, job, print::StatusCheck::First);
    printer.join();
    ::close(b);
    expect_health_case({Reply::Ready, std::nullopt, {1, 2, 3, 4}}, sent, end, job);
}

// A port needs a device entry, and a type file reading 0 rules it out. ttyS1 stays with type 4,
// and the USB and ACM ports stay without a type file. A missing sysfs tree gives an empty list.
TEST(SerialPorts, ListedFromSysfsWithHardwareOnly) {
    const auto root = fs::temp_directory_path() / "qova-sysfs";
    // Clears what an interrupted run may have left, since the directory name is the same each
    // time.
    fs::remove_all(root);
    const auto tty = root / "class" / "tty";
    for (const char* name : {"ttyUSB0", "ttyS0", "ttyS1", "ttyACM0"}) fs::create_directories(tty / name / "device");
    fs::create_directories(tty / "tty0");            // virtual console: no device
    std::ofstream(tty / "ttyS0" / "type") << "0\n";  // placeholder 8250 port
    std::ofstream(tty / "ttyS1" / "type") << "4\n";
    auto ports = platform::make_linux_printer_ports(root.string());
    auto listed = ports->serial_ports();
    // Directory order is unspecified, so the list is sorted before comparing.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyUSB0"}));
    fs::remove_all(root);
    EXPECT_TRUE(platform::make_linux_printer_ports((root / "missing").string())->serial_ports().empty());
}

}  // namespace
