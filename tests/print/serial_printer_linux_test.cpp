// The serial printer connection against a pseudo-terminal pair from socat standing in for
// the printer's port, and the port list from a fake sysfs tree. Every process is started
// and ended here.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "line_speed.hpp"
#include "platform/linux/printer_backends.hpp"
#include "platform/printer_ports.hpp"
#include "print/print_commands.hpp"
#include "status_printer_end.hpp"

namespace {

using namespace qova;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The step of 7 is odd, so the values repeat only after 256 bytes: 3, 10, 17 and so on, wrapping
// from 255 to 6 at index 37. A single lost or doubled byte therefore shifts everything after it
// and shows up in a comparison.
print::Bytes pattern(std::size_t size) {
    print::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// socat's pseudo-terminal pair: the shell writes to A, the test reads from B.
class SerialPair {
public:
    // The process id in the directory name keeps parallel runs from sharing links.
    SerialPair() : m_dir(fs::temp_directory_path() / ("qova-serial-" + std::to_string(::getpid()))) {
        fs::create_directories(m_dir);
        a = (m_dir / "A").string();
        b = (m_dir / "B").string();
        const std::string left = "pty,raw,echo=0,link=" + a;
        const std::string right = "pty,raw,echo=0,link=" + b;
        char* argv[] = {const_cast<char*>("socat"), const_cast<char*>(left.c_str()), const_cast<char*>(right.c_str()),
                        nullptr};
        ::posix_spawnp(&m_pid, "socat", nullptr, nullptr, argv, environ);
        // The links appear some time after the spawn, so this waits up to 100 x 20 ms, about two
        // seconds. Running out of time is not reported here; callers must check ready() first.
        for (int i = 0; i < 100 && !(fs::exists(a) && fs::exists(b)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~SerialPair() {
        stop();
        fs::remove_all(m_dir);
    }
    // May be called early by a test and again by the destructor. Waiting reaps the child, and the
    // zeroed pid turns the second call into a no-op instead of a signal to a number that may have
    // been reused.
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }
    bool ready() const { return fs::exists(a) && fs::exists(b); }

    // Reads from B until `count` bytes came or nothing more arrives for two seconds.
    print::Bytes read_b(std::size_t count) {
        // Non-blocking, so the loop can notice the silence; O_NOCTTY keeps the pseudo-terminal
        // from becoming the test's controlling terminal.
        const int fd = ::open(b.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        print::Bytes got;
        auto last = Clock::now();
        while (got.size() < count && Clock::now() - last < std::chrono::seconds(2)) {
            std::uint8_t buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                got.insert(got.end(), buffer, buffer + n);
                // The two seconds count from the latest bytes, not from the start, so a slow but
                // steady job is read to its end.
                last = Clock::now();
            } else {
                // No data, end of file and a read error are all handled by waiting, so a failure
                // shows up as a short result.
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
    // Only the port, the baud and the job vary between these tests. The status check argument is
    // left out here, unlike in the health tests below.
    Status send(const std::string& port, std::optional<std::uint32_t> baud, const print::Bytes& job) {
        print::PrinterConfig config{print::PrinterKind::Serial, port, 58, 1, true, false, false, baud};
        return print::send_to_printer(*ports, config, job);
    }
};

TEST_F(SerialPrinter, BytesArriveAsSentAtTheConfiguredBaud) {
    SerialPair pair;
    ASSERT_TRUE(pair.ready());
    const auto job = pattern(1300);
    print::Bytes got;
    // The reader runs alongside the send so the line keeps draining. It writes got, which may be
    // looked at only after the join.
    std::thread reader([&] { got = pair.read_b(job.size()); });
    ASSERT_TRUE(send(pair.a, 19200, job).has_value());
    reader.join();
    EXPECT_EQ(got, job);

    // Opens the port again after the send to read the line settings it left behind.
    const int fd = ::open(pair.a.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // No parity, one stop bit and no hardware flow control.
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    ::close(fd);

    std::thread again([&] { got = pair.read_b(7); });
    // This follows a job at 19200, so finding 9600 afterwards shows that a missing baud sets the
    // speed rather than leaving the old one.
    ASSERT_TRUE(send(pair.a, std::nullopt, print::drawer_job()).has_value());
    again.join();
    EXPECT_EQ(got, print::drawer_job());
    const int fd2 = ::open(pair.a.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::tcgetattr(fd2, &tio);
    EXPECT_EQ(::cfgetospeed(&tio), B9600);  // null baud
    ::close(fd2);
}

TEST_F(SerialPrinter, AnyRateThePortTakesIsSetAsAsked) {
    SerialPair pair;
    ASSERT_TRUE(pair.ready());
    // Linux termios has no B constant for these rates, so the speed is read back as a plain number
    // by output_speed.
    for (const std::uint32_t baud : {14400u, 28800u, 56000u, 250000u}) {
        SCOPED_TRACE(baud);
        print::Bytes got;
        std::thread reader([&] { got = pair.read_b(7); });
        const auto sent = send(pair.a, baud, print::drawer_job());
        reader.join();
        // The streamed message is evaluated only when the check fails, so error() is not called on
        // a successful send.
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
    const int holder = ::open(pair.a.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A flock belongs to the open file description, so this lock conflicts with another open of
    // the port even within one process. The holder must stay open until the send has returned.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(
        send(pair.a, std::nullopt, {1, 2, 3}).error(),
        "port " + pair.a + " tidak bisa dibuka: port sedang dipakai. Pastikan printer menyala dan sudah dipasangkan.");
    ::close(holder);
}

TEST_F(SerialPrinter, ThePeerVanishingMidJobFailsTheSend) {
    SerialPair pair;
    ASSERT_TRUE(pair.ready());
    std::thread killer([&] {
        // The delay lets the send get under way before the other end goes away.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pair.stop();
    });
    const auto result = send(pair.a, std::nullopt, pattern(4 << 20));  // nobody reads B: the writes back up
    // Joined before the assertion, because a fatal failure returns from the test and destroying a
    // joinable thread ends the process.
    killer.join();
    ASSERT_FALSE(result.has_value());
    // A match at position 0 means the message starts with this text; the reason after it is left
    // open.
    EXPECT_EQ(result.error().rfind("gagal mengirim ke printer: ", 0), 0u) << result.error();
}

TEST_F(SerialPrinter, APrinterThatStopsReadingMidJobTimesOut) {
    SerialPair pair;
    ASSERT_TRUE(pair.ready());
    std::thread reader([&] { pair.read_b(4096); });  // takes the start of the job, then nothing
    const auto start = Clock::now();
    // One MiB is far more than the reader takes, so the writes stall part way through the job.
    const auto result = send(pair.a, std::nullopt, pattern(1 << 20));
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    reader.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "gagal mengirim ke printer: waktu habis setelah 10 detik");
    std::printf("serial job to a printer that stopped reading: failed after %.1f s\n", elapsed);
    // The clock also covers the part of the job that got through, so the bound leaves room above
    // the 10 seconds named in the message.
    EXPECT_LT(elapsed, 20.0);
}

TEST_F(SerialPrinter, AnythingButASerialDeviceIsRefusedUntouched) {
    const auto file = fs::temp_directory_path() / "qova-not-a-port.txt";
    std::ofstream(file) << "keep me";
    const auto result = send(file.string(), std::nullopt, {0x1B, 0x40});
    EXPECT_EQ(result.error(), "port " + file.string() +
                                  " tidak bisa dibuka: bukan perangkat serial. Pastikan printer menyala dan sudah "
                                  "dipasangkan.");
    // Reading the file back shows that the refused job neither truncated it nor wrote into it.
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    fs::remove(file);
    // A character device that is not a terminal; just the reason is looked for in the message.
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
    // The controlling terminal is tried under its own name first, then again through a link.
    std::vector<std::string> targets = {"/dev/tty"};
    for (const char* device : {"/dev/tty", "/dev/console", "/dev/tty0", "/dev/tty1"}) {
        // Machines and containers differ in which consoles they have, so absent ones are skipped.
        if (!fs::exists(device)) continue;
        // The list already holds one entry, so the links are numbered from ttyUSB1.
        const auto link = dir / ("ttyUSB" + std::to_string(targets.size()));
        fs::create_symlink(device, link);
        targets.push_back(link.string());
    }
    for (const auto& target : targets) {
        // Names the device behind each link, since the link names alone would not tell which one
        // failed.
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
        pollfd ready{fd, POLLIN, 0};
        // Waits in slices of 50 ms so the one-second quiet limit is checked again even when
        // nothing arrives.
        if (::poll(&ready, 1, 50) <= 0) continue;
        std::uint8_t buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A wake-up without data is not the end of the line; a zero read or another error is.
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) break;
        last = Clock::now();
        const auto answers = end.take({buffer, static_cast<std::size_t>(n)});
        if (!answers.empty()) {
            // The delay comes from the reply being played, so slow answers can be acted out as
            // well.
            std::this_thread::sleep_for(end.answer_delay());
            EXPECT_EQ(::write(fd, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
        }
    }
    // Reached on every way out of the loop, before the caller looks at the result.
    end.finish();
    return end;
}

TEST(PrinterHealthOverSerial, OnlyClearFaultsHoldTheReceiptBack) {
    auto ports = platform::make_printer_ports();
    const auto job = pattern(1300);
    for (const auto& c : HEALTH_CASES) {
        SCOPED_TRACE(static_cast<int>(c.reply));
        // A new pair for each case keeps unread bytes and late answers from reaching the next one.
        SerialPair pair;
        ASSERT_TRUE(pair.ready());
        // Opened for both directions because this end also answers, and before the send starts so
        // the printer is already there.
        const int b = ::open(pair.b.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        ASSERT_GE(b, 0);
        StatusPrinterEnd end(c.reply);
        // The thread replaces end with its finished record, so the join has to come before
        // expect_health_case reads it.
        std::thread printer([&] { end = play_printer(b, c.reply, job.size()); });
        const print::PrinterConfig config{print::PrinterKind::Serial, pair.a, 58, 1, true, false, false, std::nullopt};
        const auto sent = print::send_to_printer(*ports, config, job, print::StatusCheck::First);
        printer.join();
        ::close(b);
        expect_health_case(c, sent, end, job);
    }
}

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
    // Gives socat time to carry the byte across to A, so it is already waiting when the send opens
    // the port.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    StatusPrinterEnd end(Reply::Ready);
    std::thread printer([&] { end = play_printer(b, Reply::Ready, job.size()); });
    const print::PrinterConfig config{print::PrinterKind::Serial, pair.a, 58, 1, true, false, false, std::nullopt};
    const auto sent = print::send_to_printer(*ports, config, job, print::StatusCheck::First);
    printer.join();
    ::close(b);
    // The expected outcome is that of a ready printer: the old byte must not hold the job back.
    expect_health_case({Reply::Ready, std::nullopt, {1, 2, 3, 4}}, sent, end, job);
}

TEST(SerialPorts, ListedFromSysfsWithHardwareOnly) {
    const auto root = fs::temp_directory_path() / "qova-sysfs";
    // Clears what an interrupted earlier run may have left, since the directory name is fixed.
    fs::remove_all(root);
    const auto tty = root / "class" / "tty";
    for (const char* name : {"ttyUSB0", "ttyS0", "ttyS1", "ttyACM0"}) fs::create_directories(tty / name / "device");
    fs::create_directories(tty / "tty0");            // virtual console: no device
    std::ofstream(tty / "ttyS0" / "type") << "0\n";  // placeholder 8250 port
    // A nonzero type keeps ttyS1 in the list, while the 0 above drops ttyS0. The USB and ACM
    // entries have no type file and are listed all the same.
    std::ofstream(tty / "ttyS1" / "type") << "4\n";
    auto ports = platform::make_linux_printer_ports(root.string());
    auto listed = ports->serial_ports();
    // Sorted because directory order is not fixed.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyUSB0"}));
    fs::remove_all(root);
    // A missing sysfs tree gives an empty list rather than an error.
    EXPECT_TRUE(platform::make_linux_printer_ports((root / "missing").string())->serial_ports().empty());
}

}  // namespace
