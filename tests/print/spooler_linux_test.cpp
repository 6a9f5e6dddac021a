// The spooler connection against a private cupsd (see with_cupsd.sh).

#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/printer_ports.hpp"
#include "print/print_commands.hpp"

namespace {

using namespace qova;

// The printer behind the raw queue: takes one connection and keeps what arrives.
class CapturePrinter {
public:
    explicit CapturePrinter(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 4) == 0;
    }
    ~CapturePrinter() { ::close(m_fd); }
    bool ok() const { return m_ok; }

    // Waits up to 30 s for the backend to connect and finish.
    print::Bytes receive() {
        timeval timeout{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        print::Bytes got;
        if (client < 0) return got;
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::uint8_t buffer[65536];
        for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;) got.insert(got.end(), buffer, buffer + n);
        ::close(client);
        return got;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// The title of the newest job the queue knows, finished or not: what the shop sees in it.
std::string newest_job_title(const char* queue) {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
    std::string title;
    int newest = 0;
    for (int i = 0; i < count; ++i) {
        if (jobs[i].id > newest && jobs[i].title != nullptr) {
            newest = jobs[i].id;
            title = jobs[i].title;
        }
    }
    cupsFreeJobs(count, jobs);
    return title;
}

class Spooler : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("QOVA_CUPS_CAPTURE_PORT")) GTEST_SKIP() << "run through with_cupsd.sh";
    }
    Status send(const std::string& printer, const print::Bytes& job) {
        print::PrinterConfig config{print::PrinterKind::System, printer, 80, 1, true, false, false, std::nullopt};
        return print::send_to_printer(*ports, config, job);
    }
    std::unique_ptr<platform::PrinterPorts> ports = platform::make_printer_ports();
};

TEST_F(Spooler, ARawJobArrivesByteForByte) {
    CapturePrinter printer(std::atoi(std::getenv("QOVA_CUPS_CAPTURE_PORT")));
    ASSERT_TRUE(printer.ok());
    print::Bytes job(200'000);
    for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    job.insert(job.end(), {0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA});
    ASSERT_TRUE(send("Struk_Raw", job).has_value());
    EXPECT_EQ(printer.receive(), job);
    EXPECT_EQ(newest_job_title("Struk_Raw"), "Struk QOVA POS");
}

TEST_F(Spooler, MissingAndRefusingPrintersGiveTheirTexts) {
    EXPECT_EQ(send("Tidak_Ada", {1}).error(),
              "printer \"Tidak_Ada\" tidak ditemukan: The printer or class does not exist.");
    EXPECT_EQ(send("Menolak", {1}).error(), "printer \"Menolak\" menolak tugas cetak");
}

TEST_F(Spooler, QueuesAreListed) {
    const auto listed = print::list_printers(*ports);
    const auto& system = listed["system"];
    EXPECT_NE(std::find(system.begin(), system.end(), "Struk_Raw"), system.end()) << listed.dump();
    EXPECT_NE(std::find(system.begin(), system.end(), "Menolak"), system.end()) << listed.dump();
}

}  // namespace
