// The spooler connection against a private cupsd (see with_cupsd.sh).

#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/linux/printer_backends.hpp"
#include "platform/printer_ports.hpp"
#include "print/print_commands.hpp"

namespace {

using namespace qova;

// The printer behind the raw queue: takes one connection and keeps what arrives.
class CapturePrinter {
public:
    // Listening starts here but nothing is accepted until receive, so a backend that connects
    // earlier waits in the kernel's queue. The tests bind the same port one after another, hence
    // SO_REUSEADDR.
    explicit CapturePrinter(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // A constructor cannot use ASSERT, so a failed bind or listen is only remembered and each
        // test checks ok() before it relies on the port.
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 4) == 0;
    }
    ~CapturePrinter() { ::close(m_fd); }
    bool ok() const { return m_ok; }
    // Counts accepted connections, so that a backend which connects and sends nothing can be told
    // from one that never came.
    int connections = 0;

    // Waits up to `wait` for the backend to connect and finish.
    print::Bytes receive(int wait = 30) {
        // Whole seconds. On the listening socket the limit covers the accept; set again on the
        // client below, it covers each single read, so a slow but steady job is not cut off.
        timeval timeout{wait, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        print::Bytes got;
        // Nobody connected in time: the result is empty and the count stays as it was.
        if (client < 0) return got;
        connections++;
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::uint8_t buffer[65536];
        // Ends at 0, when the backend has closed its side, or at -1 on a timeout or error; either
        // way the bytes so far are returned.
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
    // The 0 asks for the jobs of all users. A failed request gives -1, which skips the loop and
    // leaves the title empty.
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
    std::string title;
    // CUPS numbers jobs upwards from 1, so the highest id is the newest whatever order the list
    // has, and 0 lies below them all.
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

// Every job of `queue` that CUPS has not finished with: what would still print.
int jobs_left(const char* queue) {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(count, jobs);
    return count;
}

// Counts finished and cancelled jobs too, so 0 means that no job was ever created, where jobs_left
// would also give 0 for one taken back. A failed request gives -1 and cannot pass for 0.
int jobs_ever(const char* queue) {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
    cupsFreeJobs(count, jobs);
    return count;
}

// With no job, or when the request fails, the answer stays PENDING, which a test expecting
// COMPLETED will not accept.
ipp_jstate_t newest_job_state(const char* queue) {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    int newest = 0;
    for (int i = 0; i < count; ++i) {
        if (jobs[i].id > newest) {
            newest = jobs[i].id;
            state = jobs[i].state;
        }
    }
    cupsFreeJobs(count, jobs);
    return state;
}

// The variable must be set, because atoi cannot take a null pointer.
int port_of(const char* variable) { return std::atoi(std::getenv(variable)); }

const print::Bytes DRAWER = {0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA};

// GoogleTest builds a new fixture for each test, so a session closed in one test does not carry
// over into the next.
class Spooler : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("QOVA_CUPS_CAPTURE_PORT")) GTEST_SKIP() << "run through with_cupsd.sh";
    }
    static print::PrinterConfig queue(const std::string& printer) {
        return print::PrinterConfig{print::PrinterKind::System, printer, 80, 1, true, false, false, std::nullopt};
    }
    // Goes without the session and without a job kind. A test that needs the drawer's wording or
    // session.close must use the overload below.
    Status send(const std::string& printer, const print::Bytes& job) {
        return print::send_to_printer(*ports, queue(printer), job);
    }
    Status send(const std::string& printer, const print::Bytes& job, print::JobKind kind) {
        return print::send_job(*ports, print::PrinterJob{queue(printer), job, print::StatusCheck::First, kind},
                               session);
    }
    std::unique_ptr<platform::PrinterPorts> ports = platform::make_printer_ports();
    // Shared by the sends that a test runs on several threads at once, and the handle through
    // which another thread can end them.
    print::PrintSession session;
};

TEST_F(Spooler, ARawJobArrivesByteForByteAndIsFollowedUntilCompleted) {
    CapturePrinter printer(port_of("QOVA_CUPS_CAPTURE_PORT"));
    ASSERT_TRUE(printer.ok());
    print::Bytes job(200'000);
    // Each run of 256 bytes holds every value once, in an order that changes with the run: byte 0
    // is 0, byte 256 is 0 ^ 1 = 1. A lost or swapped run therefore shows in the comparison.
    for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    job.insert(job.end(), DRAWER.begin(), DRAWER.end());
    print::Bytes got;
    // The printer has to read while send waits, since send returns only after CUPS has delivered
    // the job.
    std::thread capture([&] { got = printer.receive(); });
    const auto sent = send("Struk_Raw", job);
    // Joined before the ASSERT, which may leave the test: destroying a thread that is still
    // joinable ends the whole program. It also makes `got` readable here.
    capture.join();
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(got, job);
    EXPECT_EQ(newest_job_title("Struk_Raw"), "Struk QOVA POS");
    // The command answered only once CUPS had finished the job.
    EXPECT_EQ(newest_job_state("Struk_Raw"), IPP_JSTATE_COMPLETED);
}

TEST_F(Spooler, QueuesThatCannotPrintRefuseAtOnceAndKeepNoJob) {
    EXPECT_EQ(send("Tidak_Ada", {1}).error(),
              "printer \"Tidak_Ada\" tidak ditemukan: The printer or class does not exist.");
    EXPECT_EQ(send("Menolak", {1}).error(), "printer \"Menolak\" menolak tugas cetak");
    EXPECT_EQ(send("Dijeda", {1}).error(),
              "Printer \"Dijeda\" sedang dijeda di sistem. Lanjutkan antrean printer, lalu cetak ulang.");
    // A drawer job gets the same reason with its own sentence in front, so the cashier learns
    // which action failed.
    EXPECT_EQ(send("Dijeda", DRAWER, print::JobKind::Drawer).error(),
              "Laci kas tidak terbuka. Printer \"Dijeda\" sedang dijeda di sistem. Lanjutkan antrean printer, lalu "
              "cetak ulang.");
    EXPECT_EQ(jobs_ever("Dijeda"), 0);
    EXPECT_EQ(jobs_ever("Menolak"), 0);

    // Stopped and accepting are separate flags: a paused queue still takes jobs, and a rejecting
    // one is not stopped. Each refusal above thus has one cause.
    const auto paused = ports->spooler_queue("Dijeda");
    ASSERT_TRUE(paused.has_value());
    EXPECT_TRUE(paused->stopped);
    EXPECT_TRUE(paused->accepting);
    const auto rejecting = ports->spooler_queue("Menolak");
    ASSERT_TRUE(rejecting.has_value());
    EXPECT_FALSE(rejecting->accepting);
    EXPECT_FALSE(rejecting->stopped);
}

// The printer behind "Mati" is switched off. A receipt and a drawer pulse sent to it are
// taken back after the wait, while a receipt to a working printer goes through meanwhile;
// when the printer comes back on, neither reaches it.
TEST_F(Spooler, JobsForAPrinterThatIsOffAreTakenBackAndNeverPrintLater) {
    Status receipt;
    Status drawer;
    std::atomic<bool> others_done{false};
    std::atomic<bool> working_done_first{false};
    // Each thread writes a Status of its own, which is read only after its join.
    std::thread to_off_printer([&] { receipt = send("Mati", {0x1B, 0x40, 'x', 0x0A}, print::JobKind::Receipt); });
    std::thread drawer_to_off_printer([&] {
        drawer = send("Mati", DRAWER, print::JobKind::Drawer);
        others_done = true;
    });
    {
        CapturePrinter working(port_of("QOVA_CUPS_CAPTURE_PORT"));
        ASSERT_TRUE(working.ok());
        // The bytes do not matter here, but someone must read them or the job to the working
        // printer would not complete.
        std::thread capture([&] { (void)working.receive(); });
        const auto sent = send("Struk_Raw", {0x1B, 0x40, 'y', 0x0A}, print::JobKind::Receipt);
        capture.join();
        EXPECT_TRUE(sent.has_value()) << sent.error();
        // Taken before the joins: it is true only if the drawer's send was still waiting when the
        // receipt had already come out.
        working_done_first = !others_done;
    }
    to_off_printer.join();
    drawer_to_off_printer.join();
    EXPECT_TRUE(working_done_first);
    // CUPS's socket backend says the printer is off-line while it tries to reach it.
    const std::string offline = "Printer sedang tidak siap (off-line). Periksa printer, lalu cetak ulang.";
    const std::string too_slow =
        "Struk tidak tercetak: printer \"Mati\" belum menyelesaikannya dalam 20 detik. Periksa printer (menyala, "
        "kabel, kertas), lalu cetak ulang.";
    ASSERT_FALSE(receipt.has_value());
    // Which of the two comes depends on whether CUPS has reported the printer off-line by then, so
    // both are accepted.
    EXPECT_TRUE(receipt.error() == offline || receipt.error() == too_slow) << receipt.error();
    ASSERT_FALSE(drawer.has_value());
    // rfind from position 0 matches only at the start; the rest of the message may vary as the
    // receipt's does.
    EXPECT_EQ(drawer.error().rfind("Laci kas tidak terbuka", 0), 0u) << drawer.error();
    EXPECT_EQ(jobs_left("Mati"), 0);

    // The backend tries again every few seconds; a cancelled job's backend does not.
    CapturePrinter back_on(port_of("QOVA_CUPS_OFF_PORT"));
    ASSERT_TRUE(back_on.ok());
    // Listens for 12 seconds, long enough for a job left behind to be tried again.
    EXPECT_EQ(back_on.receive(12), print::Bytes{});
    EXPECT_EQ(back_on.connections, 0);
}

TEST_F(Spooler, ClosingTheProgramTakesBackTheJobItFollows) {
    Status drawer;
    std::thread following([&] { drawer = send("Mati", DRAWER, print::JobKind::Drawer); });
    while (jobs_left("Mati") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Called only once the queue shows the job, so the close meets a send that is already
    // following it rather than one that has not begun.
    session.close(std::chrono::seconds(5));
    following.join();
    EXPECT_EQ(drawer.error(), "Laci kas tidak terbuka: program ditutup sebelum printer \"Mati\" menyelesaikannya.");
    EXPECT_EQ(jobs_left("Mati"), 0);
}

TEST_F(Spooler, QueuesAreListed) {
    const auto listed = print::list_printers(*ports);
    const auto& system = listed["system"];
    // A reference into `listed`, which must therefore stay a named variable. The queue that
    // rejects jobs is expected in the list as well.
    EXPECT_NE(std::find(system.begin(), system.end(), "Struk_Raw"), system.end()) << listed.dump();
    EXPECT_NE(std::find(system.begin(), system.end(), "Menolak"), system.end()) << listed.dump();
}

// CUPS's reason keywords in the shared terms (RFC 8011: no suffix is an error).
TEST(IppReasons, KeywordsAndTheirLevels) {
    using platform::QueueCondition;
    using platform::ReasonLevel;
    struct Case {
        const char* keyword;
        QueueCondition condition;
        ReasonLevel level;
    };
    // The suffix sets the level and the rest the condition: "media-empty-warning" is PaperOut at
    // Warning. Unknown names become Other but keep their level, even "-error", where nothing is
    // left before the suffix.
    const Case cases[] = {
        {"paused", QueueCondition::Paused, ReasonLevel::Error},
        {"media-empty-error", QueueCondition::PaperOut, ReasonLevel::Error},
        {"media-empty-warning", QueueCondition::PaperOut, ReasonLevel::Warning},
        {"media-needed", QueueCondition::PaperOut, ReasonLevel::Error},
        {"media-jam-error", QueueCondition::PaperJam, ReasonLevel::Error},
        {"cover-open-report", QueueCondition::CoverOpen, ReasonLevel::Report},
        {"door-open-error", QueueCondition::CoverOpen, ReasonLevel::Error},
        {"offline-report", QueueCondition::Offline, ReasonLevel::Report},
        {"offline", QueueCondition::Offline, ReasonLevel::Error},
        {"media-low-warning", QueueCondition::SupplyLow, ReasonLevel::Warning},
        {"toner-low-report", QueueCondition::SupplyLow, ReasonLevel::Report},
        {"marker-supply-low-warning", QueueCondition::SupplyLow, ReasonLevel::Warning},
        {"connecting-to-device", QueueCondition::Other, ReasonLevel::Error},
        {"cups-missing-filter-warning", QueueCondition::Other, ReasonLevel::Warning},
        {"-error", QueueCondition::Other, ReasonLevel::Error},
    };
    for (const auto& c : cases) {
        const auto reason = platform::linux_backend::ipp_reason(c.keyword);
        // The reason must also carry the keyword whole, suffix included.
        EXPECT_EQ(reason, (platform::QueueReason{c.condition, c.level, c.keyword})) << c.keyword;
    }
}

}  // namespace
