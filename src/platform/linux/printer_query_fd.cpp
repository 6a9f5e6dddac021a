#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/printer_backends.hpp"

namespace qova::platform::linux_backend {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` until `deadline`; false on time-out, error or hang-up.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd ready{fd, events, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        return (ready.revents & events) != 0;
    }
}

class FdQuery final : public PrinterQuery {
public:
    explicit FdQuery(int fd) : m_fd(fd) {}
    std::optional<std::uint8_t> ask(std::span<const std::uint8_t> request, std::chrono::milliseconds wait) override;

private:
    // A printer that hangs up must not end the shell with SIGPIPE: sockets are written
    // with MSG_NOSIGNAL, serial ports (not sockets) with write.
    ssize_t put(std::span<const std::uint8_t> bytes) {
        if (m_socket) {
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n >= 0 || errno != ENOTSOCK) return n;
            m_socket = false;
        }
        return ::write(m_fd, bytes.data(), bytes.size());
    }

    int m_fd;
    bool m_socket = true;
};

std::optional<std::uint8_t> FdQuery::ask(std::span<const std::uint8_t> request, std::chrono::milliseconds wait) {
    const int fd = m_fd;
    // The request is a few bytes; it shares the one time allowed with the answer.
    const auto deadline = Clock::now() + wait;
    while (!request.empty()) {
        if (!wait_for(fd, POLLOUT, deadline)) return std::nullopt;
        const ssize_t n = put(request);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return std::nullopt;
        request = request.subspan(static_cast<std::size_t>(n));
    }
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
        std::uint8_t answer = 0;
        const ssize_t n = ::read(fd, &answer, 1);
        if (n == 1) return answer;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return std::nullopt;  // end of stream or a read error
    }
}

}  // namespace

bool check_before_job(int fd, const BeforeJob& before_job) {
    if (!before_job) return true;
    FdQuery query(fd);
    return before_job(query);
}

void finish_after_check(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto deadline = Clock::now() + LATE_ANSWER_WAIT;
    std::uint8_t dropped[512];
    while (wait_for(fd, POLLIN, deadline)) {
        const ssize_t n = ::read(fd, dropped, sizeof dropped);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
}

}  // namespace qova::platform::linux_backend
