// The spooler connection against Wine's own print spooler: a printer added for this
// process whose port Wine pipes into a file, and removed again at the end.

#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <winspool.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/printer_ports.hpp"
#include "platform/windows/system_text.hpp"
#include "print/print_commands.hpp"

namespace {

using namespace qova;
namespace fs = std::filesystem;

const std::wstring SPOOLER_PORTS = L"Software\\Wine\\Printing\\Spooler";

std::wstring wide(const std::string& text) { return {text.begin(), text.end()}; }

// A printer of this process only: its port is a shell pipe into `capture`. Wine reads the
// port's destination from the user's registry when it hands a finished job on.
class PipePrinter {
public:
    // `capture` is a path of the Linux host, where Wine runs the pipe's shell.
    explicit PipePrinter(const std::string& capture) {
        const std::string id = std::to_string(::GetCurrentProcessId());
        name = "QOVA Struk " + id;
        m_port = L"QOVAPIPE" + wide(id) + L":";
        m_driver = L"QOVA Raw " + wide(id);
        const std::wstring pipe = L"|cat > '" + wide(capture) + L"'";
        m_ready = ::RegSetKeyValueW(HKEY_CURRENT_USER, SPOOLER_PORTS.c_str(), m_port.c_str(), REG_SZ, pipe.c_str(),
                                    static_cast<DWORD>((pipe.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;

        // Wine's PostScript driver is the one every Wine printer uses; RAW jobs pass it by.
        DRIVER_INFO_3W driver{};
        driver.cVersion = 3;
        driver.pName = m_driver.data();
        std::wstring driver_file = L"wineps.drv";
        std::wstring data_file = L"generic.ppd";
        driver.pDriverPath = driver_file.data();
        driver.pDataFile = data_file.data();
        driver.pConfigFile = driver_file.data();
        m_ready = m_ready && ::AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&driver),
                                                   APD_COPY_NEW_FILES | APD_COPY_FROM_DIRECTORY);
        if (!m_ready) m_error = ::GetLastError();

        std::wstring printer = wide(name);
        std::wstring processor = L"WinPrint";
        std::wstring data_type = L"RAW";
        PRINTER_INFO_2W info{};
        info.pPrinterName = printer.data();
        info.pPortName = m_port.data();
        info.pDriverName = m_driver.data();
        info.pPrintProcessor = processor.data();
        info.pDatatype = data_type.data();
        info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
        m_printer = m_ready ? ::AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info)) : nullptr;
        if (m_ready && m_printer == nullptr) m_error = ::GetLastError();
    }
    ~PipePrinter() {
        if (m_printer != nullptr) {
            ::DeletePrinter(m_printer);
            ::ClosePrinter(m_printer);
        }
        ::DeletePrinterDriverW(nullptr, nullptr, m_driver.data());
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, SPOOLER_PORTS.c_str(), m_port.c_str());
    }
    bool ready() const { return m_printer != nullptr; }

    // "Use printer off-line", set as the printer's own settings dialog sets it (level 2).
    bool work_offline(bool offline) {
        DWORD needed = 0;
        ::GetPrinterW(m_printer, 2, nullptr, 0, &needed);
        std::vector<PRINTER_INFO_2W> info(needed / sizeof(PRINTER_INFO_2W) + 1);
        const auto size = static_cast<DWORD>(info.size() * sizeof(PRINTER_INFO_2W));
        if (!::GetPrinterW(m_printer, 2, reinterpret_cast<BYTE*>(info.data()), size, &needed)) return false;
        if (offline) {
            info[0].Attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
        } else {
            info[0].Attributes &= ~DWORD{PRINTER_ATTRIBUTE_WORK_OFFLINE};
        }
        return ::SetPrinterW(m_printer, 2, reinterpret_cast<BYTE*>(info.data()), 0) != 0;
    }

    DWORD error() const { return m_error; }

    std::string name;

private:
    std::wstring m_port;
    std::wstring m_driver;
    HANDLE m_printer = nullptr;
    bool m_ready = false;
    DWORD m_error = 0;
};

// What arrived in `file` once it stops growing (the pipe may still be running).
print::Bytes arrived(const fs::path& file, std::size_t expected) {
    print::Bytes got;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        std::ifstream in(file, std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), {});
        if (got.size() >= expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
}

class Spooler : public ::testing::Test {
protected:
    Status send(const std::string& printer, const print::Bytes& job) {
        print::PrinterConfig config{print::PrinterKind::System, printer, 80, 1, true, false, false, std::nullopt};
        return print::send_to_printer(*ports, config, job);
    }
    std::unique_ptr<platform::PrinterPorts> ports = platform::make_printer_ports();
};

TEST_F(Spooler, ARawJobArrivesByteForByteAndThePrinterIsListed) {
    const std::string host_file = QOVA_TEST_WORK_DIR "/spooled-" + std::to_string(::GetCurrentProcessId());
    const fs::path capture = "Z:" + host_file;  // Wine's drive Z: is the host's root
    fs::remove(capture);
    PipePrinter printer(host_file);
    ASSERT_TRUE(printer.ready()) << platform::windows_backend::error_text(printer.error());

    const auto listed = print::list_printers(*ports);
    EXPECT_NE(std::find(listed["system"].begin(), listed["system"].end(), printer.name), listed["system"].end())
        << listed.dump();

    print::Bytes job(200'000);
    for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    job.insert(job.end(), {0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA});
    const auto sent = send(printer.name, job);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(arrived(capture, job.size()), job);

    // Windows would read the name only up to the NUL, and so print on this printer.
    const std::string cut_short = printer.name + std::string("\0-lain", 6);
    EXPECT_EQ(send(cut_short, job).error(), "printer \"" + cut_short + "\" tidak ditemukan: " +
                                                platform::windows_backend::error_text(ERROR_INVALID_PRINTER_NAME));
    fs::remove(capture);
}

// What Wine's spooler can show of a queue: "Use printer off-line" (the printer's
// attributes, GetPrinter level 2), and a job that leaves the queue once it is printed
// (GetJob no longer knows it). It cannot pause a queue, keeps no status flags and
// forgets a job at EndDocPrinter, so those states are decided only in the shared
// decision's own tests.
TEST_F(Spooler, AQueueSetToWorkOffLineRefusesAndAPrintedJobLeavesTheQueue) {
    const std::string host_file = QOVA_TEST_WORK_DIR "/offline-" + std::to_string(::GetCurrentProcessId());
    const fs::path capture = "Z:" + host_file;
    fs::remove(capture);
    PipePrinter printer(host_file);
    ASSERT_TRUE(printer.ready()) << platform::windows_backend::error_text(printer.error());
    ASSERT_TRUE(printer.work_offline(true));

    const auto queue = ports->spooler_queue(printer.name);
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(queue->reasons,
              (std::vector<platform::QueueReason>{{platform::QueueCondition::Offline, platform::ReasonLevel::Error,
                                                   "PRINTER_ATTRIBUTE_WORK_OFFLINE"}}));
    const std::string offline = "Printer sedang tidak siap (off-line). Periksa printer, lalu cetak ulang.";
    EXPECT_EQ(send(printer.name, {0x1B, 0x40, 'x'}).error(), offline);
    print::PrintSession session;
    const print::PrinterConfig config{
        print::PrinterKind::System, printer.name, 80, 1, true, false, false, std::nullopt};
    const print::Bytes drawer = {0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA};
    EXPECT_EQ(print::send_job(
                  *ports, print::PrinterJob{config, drawer, print::StatusCheck::Skip, print::JobKind::Drawer}, session)
                  .error(),
              "Laci kas tidak terbuka. " + offline);

    // Back on line, the pulse goes out, and the command answers once the job has left the queue.
    ASSERT_TRUE(printer.work_offline(false));
    ASSERT_TRUE(ports->spooler_queue(printer.name)->reasons.empty());
    const auto sent = print::send_job(
        *ports, print::PrinterJob{config, drawer, print::StatusCheck::Skip, print::JobKind::Drawer}, session);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    // Only the pulse sent after the queue was back on line arrived.
    EXPECT_EQ(arrived(capture, drawer.size()), drawer);
    fs::remove(capture);
}

TEST_F(Spooler, AMissingPrinterGivesTheSystemsReason) {
    const std::string not_found = platform::windows_backend::error_text(ERROR_INVALID_PRINTER_NAME);
    for (const std::string& name : {std::string("Tidak Ada"), std::string("\xC3\x28")}) {
        EXPECT_EQ(send(name, {0x1B, 0x40}).error(), "printer \"" + name + "\" tidak ditemukan: " + not_found);
    }
}

}  // namespace
