// Receipts through a CUPS queue: what the follow-up costs and how soon a queue that
// cannot print is given up. Run by run.sh against a private cupsd (tests/print/with_cupsd.sh)
// with its queues; prints figures in milliseconds.

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/printer_ports.hpp"
#include "print/queue_job.hpp"

namespace {

using namespace qova;
using Clock = std::chrono::steady_clock;

// The printer behind the working queue: takes every connection and reads it to the end.
class CapturePrinter {
public:
    // Listens on the loopback address only, and ends the process if the port cannot be bound or
    // listened on. The accepting thread starts after that, so it never sees a socket that is not
    // listening.
    explicit CapturePrinter(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 8) != 0) {
            std::perror("capture port");
            std::exit(1);
        }
        m_thread = std::thread([this] {
            for (;;) {
                const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                // Accept fails once the destructor has shut the socket down, which ends the
                // thread.
                if (client < 0) return;
                char buffer[65536];
                // The bytes are thrown away; reading goes on until the sender closes or the
                // connection fails.
                while (::read(client, buffer, sizeof buffer) > 0) {
                }
                ::close(client);
                // Counted only after the connection has ended, so settle() does not take a receipt
                // still being sent for a finished one.
                ++jobs;
            }
        });
    }
    // Shutting the socket down wakes the thread out of accept; the join then waits until the loop
    // has returned.
    ~CapturePrinter() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    // Raised by the accepting thread and read by settle() on the main thread, hence atomic. It is
    // never reset.
    std::atomic<int> jobs{0};

private:
    int m_fd = -1;
    std::thread m_thread;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the mean of the
// middle two: 4, 1, 3, 2 gives 2.5. Needs at least one value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The 0 asks for the jobs of all users, not just the caller's. Only the count is kept, so the list
// is freed at once.
int active_jobs(const char* queue) {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(count, jobs);
    return count;
}

// Waits until the printer has read the expected total and CUPS lists no active job, so that one
// run's leftovers do not slow the next. Called after the time is taken, so the 5 ms polling stays
// out of the figures.
void settle(const CapturePrinter& printer, int expected) {
    while (printer.jobs < expected || active_jobs("Struk_Raw") > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    const char* capture_port = std::getenv("QOVA_CUPS_CAPTURE_PORT");
    if (capture_port == nullptr) {
        std::fputs("run through bench/queue/run.sh\n", stderr);
        return 2;
    }
    auto ports = platform::make_printer_ports();
    print::PrintSession session;
    CapturePrinter printer(std::atoi(capture_port));
    // About the size of an 80 mm receipt of 30 lines, encoded.
    std::vector<std::uint8_t> receipt(120'000);
    for (std::size_t i = 0; i < receipt.size(); ++i) receipt[i] = static_cast<std::uint8_t>(i * 7);

    std::vector<double> paused;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const auto refused = print::print_through_queue(*ports, "Dijeda", receipt, print::JobKind::Receipt, session);
        paused.push_back(ms_since(start));
        // Success is the failure here: a queue that takes the receipt was not paused, and its time
        // would mean nothing.
        if (refused) return std::fputs("the paused queue took the receipt\n", stderr), 1;
    }

    // Handed over only, as before the follow-up: the call ends when CUPS has the job.
    std::vector<double> handed;
    // Runs on through both loops below, as the printer's own count does: with 10 runs the second
    // loop waits for totals 11 to 20.
    int printed = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto job = ports->submit_to_spooler("Struk_Raw", receipt);
        handed.push_back(ms_since(start));
        if (!job) return std::fputs("the working queue refused\n", stderr), 1;
        settle(printer, ++printed);
    }
    std::vector<double> followed;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const auto done = print::print_through_queue(*ports, "Struk_Raw", receipt, print::JobKind::Receipt, session);
        followed.push_back(ms_since(start));
        if (!done) return std::fprintf(stderr, "%s\n", done.error().c_str()), 1;
        settle(printer, ++printed);
    }

    const auto start = Clock::now();
    const auto off = print::print_through_queue(*ports, "Mati", receipt, print::JobKind::Receipt, session);
    const double off_ms = ms_since(start);

    std::printf("refuse a paused queue (median of %d)            %9.1f ms\n", runs, median(paused));
    std::printf("working printer, handed over only (median of %d) %9.1f ms\n", runs, median(handed));
    std::printf("working printer, followed until done (median)   %9.1f ms\n", median(followed));
    // The difference of two medians, not the median of paired differences: 20 ms handed over and
    // 320 ms followed give 300 ms.
    std::printf("  cost of the follow-up per receipt              %9.1f ms\n", median(followed) - median(handed));
    std::printf("give up on a printer that is off                %9.1f ms\n", off_ms);
    std::printf("  with: %s\n", off ? "(printed?)" : off.error().c_str());
    return 0;
}
