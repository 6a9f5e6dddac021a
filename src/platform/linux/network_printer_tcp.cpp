/*
 * Sends a print job as raw bytes over one TCP connection. tcp_send resolves the host and port,
 * connects through connect_with_timeout, lends the open socket to the before-job check and then
 * writes until the span is empty. A failing step returns at once with an error kind, so no job
 * byte leaves before the connection stands and the check has agreed.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "common/result.hpp"
#include "platform/linux/printer_backends.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/shared/socket_address_text.hpp"

namespace qova::platform::linux_backend {

namespace {

constexpr int CONNECT_WAIT_MS = static_cast<int>(std::chrono::milliseconds(NETWORK_CONNECT_TIMEOUT).count());

Status connect_with_timeout(int fd, const sockaddr* address, socklen_t length) {
    // Kept so that blocking mode comes back after connecting: the send loop waits inside send, and
    // on a non-blocking socket a full buffer would count as a time-out at once.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS) return fail(std::strerror(errno));
        pollfd ready{fd, POLLOUT, 0};
        int polled;
        do {
            polled = ::poll(&ready, 1, CONNECT_WAIT_MS);
        } while (polled < 0 && errno == EINTR);
        // poll returns 0 on a time-out without setting errno, so the error text is supplied here.
        if (polled == 0) return fail(std::strerror(ETIMEDOUT));
        int error = 0;
        socklen_t size = sizeof error;
        if (polled < 0) return fail(std::strerror(errno));
        // Writable only means that the attempt has ended; SO_ERROR tells how. A refused
        // connection, for example, gives ECONNREFUSED here, and 0 means connected.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return fail(std::strerror(errno));
        if (error != 0) return fail(std::strerror(error));
    }
    ::fcntl(fd, F_SETFL, flags);
    return {};
}

}  // namespace

PrinterSendResult tcp_send(const NetworkAddress& address, std::span<const std::uint8_t> bytes,
                           const BeforeJob& before_job) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); rc != 0) {
        return printer_error(PrinterErrorKind::BadAddress,
                             rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
    }
    if (!found) return printer_error(PrinterErrorKind::NotFound);
    // Only the first address is tried, like the printer's own setup page shows it.
    const std::string shown = socket_address_text(found->ai_addr);
    UniqueFd socket(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
    Status connected = socket.get() < 0 ? fail(std::strerror(errno))
                                        : connect_with_timeout(socket.get(), found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (!connected) return printer_error(PrinterErrorKind::NotAnswering, connected.error(), shown);

    timeval timeout{static_cast<time_t>(NETWORK_SEND_TIMEOUT.count()), 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (!check_before_job(socket.get(), before_job)) return printer_error(PrinterErrorKind::HeldBack);
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a printer that hangs up must not end the shell with SIGPIPE.
        const ssize_t n = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // With SO_SNDTIMEO set, a blocking send that could pass on nothing in time fails with
        // EAGAIN.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return printer_error(PrinterErrorKind::TimedOut);
        if (n < 0) return printer_error(PrinterErrorKind::SendFailed, std::strerror(errno));
        if (n == 0) return printer_error(PrinterErrorKind::PeerGone);
        // send may take only a part: with 1000 bytes left and n = 600, the next turn offers the
        // last 400.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    // Closing a socket with unread input can reset the connection and lose job bytes still under
    // way, so late status answers are drained first.
    if (before_job) finish_after_check(socket.get());
    return {};
}

}  // namespace qova::platform::linux_backend
