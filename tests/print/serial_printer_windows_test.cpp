// The COM port connection against pseudo-terminals from socat that Wine maps to COM
// ports (see with_wine_com_ports.sh): the printer's end, the end the test reads from, and
// a port whose far end goes away after a few kilobytes.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "platform/printer_ports.hpp"
#include "platform/windows/com_port.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/unique_handle.hpp"
#include "print/print_commands.hpp"
#include "status_printer_end.hpp"

namespace {

using namespace qova;
using platform::windows_backend::UniqueHandle;
using Clock = std::chrono::steady_clock;

print::Bytes pattern(std::size_t size) {
    print::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

std::string port_from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

UniqueHandle open_port(const std::string& name) {
    const std::string path = "\\\\.\\" + name;
    return UniqueHandle(
        ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

// What the port is set to now, as the system reports it.
DCB settings_of(const std::string& name) {
    DCB settings{};
    settings.DCBlength = sizeof settings;
    const UniqueHandle port = open_port(name);
    EXPECT_TRUE(port && ::GetCommState(port.get(), &settings)) << name;
    return settings;
}

// Reads from the reader's end until `count` bytes came or nothing more arrives for two
// seconds.
print::Bytes read_port(const std::string& name, std::size_t count) {
    print::Bytes got;
    const UniqueHandle port = open_port(name);
    if (!port) return got;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 2000;
    ::SetCommTimeouts(port.get(), &timeouts);
    std::uint8_t buffer[4096];
    while (got.size() < count) {
        DWORD n = 0;
        if (!::ReadFile(port.get(), buffer, sizeof buffer, &n, nullptr) || n == 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

class SerialPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        if (printer.empty() || reader.empty() || vanishing.empty())
            GTEST_SKIP() << "run through with_wine_com_ports.sh";
    }
    Status send(const std::string& port, std::optional<std::uint32_t> baud, const print::Bytes& job) {
        print::PrinterConfig config{print::PrinterKind::Serial, port, 58, 1, true, false, false, baud};
        return print::send_to_printer(*ports, config, job);
    }
    static std::string opened_failed(const std::string& port, const std::string& reason) {
        return "port " + port + " tidak bisa dibuka: " + reason + ". Pastikan printer menyala dan sudah dipasangkan.";
    }

    std::unique_ptr<platform::PrinterPorts> ports = platform::make_printer_ports();
    const std::string printer = port_from_environment("QOVA_COM_PRINTER");
    const std::string reader = port_from_environment("QOVA_COM_READER");
    const std::string vanishing = port_from_environment("QOVA_COM_VANISHING");
};

TEST_F(SerialPrinter, BytesArriveAsSentAtTheConfiguredBaud) {
    struct Case {
        std::optional<std::uint32_t> baud;
        std::size_t size;
        DWORD expected;
        bool standard;  // a rate every driver runs at
    };
    // 1300 bytes are three pieces; a null baud is 9600. Any other rate the driver runs at
    // is set; one it would run at another rate (Wine's: 14400, 250000) is refused.
    for (const Case& c :
         {Case{19200, 1300, 19200, true}, Case{std::nullopt, 7, 9600, true}, Case{115200, 70'000, 115200, true},
          Case{14400, 7, 14400, false}, Case{250000, 7, 250000, false}}) {
        SCOPED_TRACE(c.expected);
        const auto job = pattern(c.size);
        print::Bytes got;
        std::thread read([&] { got = read_port(reader, job.size()); });
        const auto sent = send(printer, c.baud, job);
        read.join();
        if (!sent && !c.standard) {
            EXPECT_EQ(sent.error(), opened_failed(printer, "baud " + std::to_string(c.expected) + " tidak didukung"));
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_TRUE(sent.has_value()) << sent.error();
        EXPECT_EQ(got, job);
        const DCB now = settings_of(printer);
        EXPECT_EQ(now.BaudRate, c.expected);
        EXPECT_EQ(now.ByteSize, 8);
        EXPECT_EQ(now.Parity, NOPARITY);
        EXPECT_EQ(now.StopBits, ONESTOPBIT);
        EXPECT_FALSE(now.fOutxCtsFlow || now.fOutxDsrFlow || now.fOutX || now.fInX);
    }
}

TEST_F(SerialPrinter, PortsAreListedFromTheDeviceMap) {
    const auto listed = print::list_printers(*ports)["serial"];
    for (const auto& port : {printer, reader, vanishing}) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), port), listed.end()) << port << " in " << listed.dump();
    }
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end())) << listed.dump();
}

// Two jobs on one port: the second is turned away while the first holds it, however the
// port is spelled, and the port is free again once the first is done.
TEST_F(SerialPrinter, APortInUseIsRefusedAtOpen) {
    {
        platform::windows_backend::ComPort first;
        ASSERT_TRUE(first.open(printer).has_value());
        for (const std::string& spelling : {printer, "\\\\.\\" + printer, "com" + printer.substr(3)}) {
            EXPECT_EQ(send(spelling, std::nullopt, {0x1B, 0x40}).error(),
                      opened_failed(spelling, "port sedang dipakai"));
        }
    }
    print::Bytes got;
    std::thread read([&] { got = read_port(reader, 2); });
    EXPECT_TRUE(send(printer, std::nullopt, {0x1B, 0x40}).has_value());
    read.join();
    EXPECT_EQ(got, (print::Bytes{0x1B, 0x40}));
}

TEST_F(SerialPrinter, ThePeerVanishingMidJobFailsTheSend) {
    const auto result = send(vanishing, std::nullopt, pattern(1 << 20));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "gagal mengirim ke printer: perangkat terputus");
}

TEST_F(SerialPrinter, WhatIsNotAPortIsRefusedUntouched) {
    const auto file = std::filesystem::temp_directory_path() / "qova-not-a-port.txt";
    std::ofstream(file) << "keep me";
    EXPECT_EQ(send(file.string(), std::nullopt, {0x1B, 0x40}).error(),
              opened_failed(file.string(), "bukan perangkat serial"));
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    in.close();
    std::filesystem::remove(file);

    EXPECT_EQ(send("NUL", std::nullopt, {1}).error(), opened_failed("NUL", "bukan perangkat serial"));
    EXPECT_EQ(send("COM199", std::nullopt, {1}).error(),
              opened_failed("COM199", platform::windows_backend::error_text(ERROR_FILE_NOT_FOUND)));
    // A rate of 0 would tell the port to hang up.
    EXPECT_EQ(send(printer, 0, {1}).error(), opened_failed(printer, "baud 0 tidak didukung"));
}

TEST_F(SerialPrinter, APrinterThatStopsReadingMidJobTimesOut) {
    const auto start = Clock::now();
    const auto result = send(printer, std::nullopt, pattern(1 << 20));  // nobody reads the far end
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "gagal mengirim ke printer: waktu habis setelah 10 detik");
    std::printf("serial job to a printer that stopped reading: failed after %.1f s\n", elapsed);
}

// Plays a printer that answers status requests on the reader's end, until `expected` job
// bytes came or nothing more arrives for a second.
test_support::StatusPrinterEnd play_printer(const std::string& name, test_support::Reply reply, std::size_t expected) {
    test_support::StatusPrinterEnd end(reply);
    const UniqueHandle port = open_port(name);
    EXPECT_TRUE(port) << name;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 50;
    if (!port || !::SetCommTimeouts(port.get(), &timeouts)) return end;
    auto last = Clock::now();
    std::uint8_t buffer[4096];
    while (end.received() < expected && Clock::now() - last < std::chrono::seconds(1)) {
        DWORD n = 0;
        if (!::ReadFile(port.get(), buffer, sizeof buffer, &n, nullptr)) break;
        if (n == 0) continue;
        last = Clock::now();
        const auto answers = end.take({buffer, n});
        DWORD written = 0;
        if (!answers.empty()) {
            std::this_thread::sleep_for(end.answer_delay());
            EXPECT_TRUE(::WriteFile(port.get(), answers.data(), static_cast<DWORD>(answers.size()), &written, nullptr));
        }
    }
    end.finish();
    return end;
}

TEST_F(SerialPrinter, OnlyClearFaultsInTheStatusHoldTheReceiptBack) {
    const auto job = pattern(1300);
    // What earlier tests left unread on the line must not pass for this printer's.
    read_port(reader, std::numeric_limits<std::size_t>::max());
    for (const auto& c : test_support::HEALTH_CASES) {
        SCOPED_TRACE(static_cast<int>(c.reply));
        test_support::StatusPrinterEnd end(c.reply);
        std::thread printer_end([&] { end = play_printer(reader, c.reply, job.size()); });
        const print::PrinterConfig config{print::PrinterKind::Serial, printer, 58, 1, true, false, false, std::nullopt};
        const auto sent = print::send_to_printer(*ports, config, job, print::StatusCheck::First);
        printer_end.join();
        test_support::expect_health_case(c, sent, end, job);
    }
}

}  // namespace
