/*
 * Prints to a network printer over TCP. tcp_send connects, lets the caller's check talk to the
 * printer on the same socket, writes the job and, if there was a check, drains late answers. The
 * first step that fails ends the job, and its PrinterSendResult goes back to the caller. connect
 * must come before send, since it starts Winsock and opens the m_socket that send writes to.
 */
#include <winsock2.h>
// After winsock2.h, which it needs.
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/shared/socket_address_text.hpp"
#include "platform/windows/printer_backends.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/tcp_connection.hpp"
#include "platform/windows/utf16.hpp"

namespace qova::platform::windows_backend {

namespace {

// Winsock is started once for the process and stays started: print jobs run on several
// threads, and none may end it under another.
int winsock_started() {
    // Threads arriving during the first call wait for it to finish. A failed start is remembered
    // as well: later connects get the same code without another try.
    static const int result = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return result;
}

std::string wsa_text(int error) { return error_text(static_cast<DWORD>(error)); }

// Owns the list GetAddrInfoW allocates, so every return from connect frees it. Pointers taken from
// first() die with this object, and a copy would free the list twice.
class AddressList {
public:
    AddressList() = default;
    ~AddressList() {
        if (m_list != nullptr) ::FreeAddrInfoW(m_list);
    }
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    ADDRINFOW** out() { return &m_list; }
    const ADDRINFOW* first() const { return m_list; }

private:
    ADDRINFOW* m_list = nullptr;
};

// Non-blocking for the attempt only, so that it can be given up after the time-out.
int connect_within_timeout(SOCKET socket, const sockaddr* address, int length) {
    u_long non_blocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) return ::WSAGetLastError();
    if (::connect(socket, address, length) != 0) {
        const int error = ::WSAGetLastError();
        // WSAEWOULDBLOCK only means the attempt is under way; other codes are final.
        if (error != WSAEWOULDBLOCK) return error;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        // Winsock reports a failed attempt in the third set, not as writable. Without it a refused
        // connection would look like a time-out.
        FD_SET(socket, &failed);
        timeval timeout{static_cast<long>(NETWORK_CONNECT_TIMEOUT.count()), 0};
        const int ready = ::select(0, nullptr, &writable, &failed, &timeout);
        if (ready == 0) return WSAETIMEDOUT;
        if (ready == SOCKET_ERROR) return ::WSAGetLastError();
        // select tells that the attempt ended, not how. SO_ERROR holds 0 for a connection or the
        // reason it failed, such as WSAECONNREFUSED.
        int outcome = 0;
        int size = sizeof outcome;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&outcome), &size) != 0) {
            return ::WSAGetLastError();
        }
        if (outcome != 0) return outcome;
    }
    // The job relies on a blocking socket: send then waits for room, up to SO_SNDTIMEO, instead of
    // failing at once with WSAEWOULDBLOCK.
    u_long blocking = 0;
    if (::ioctlsocket(socket, FIONBIO, &blocking) != 0) return ::WSAGetLastError();
    return 0;
}

}  // namespace

PrinterSendResult TcpConnection::connect(const NetworkAddress& address) {
    if (const int started = winsock_started(); started != 0) {
        return printer_error(PrinterErrorKind::BadAddress, wsa_text(started));
    }
    const auto host = to_utf16_strict(address.host);
    const auto port = to_utf16_strict(address.port);
    // Text that does not convert to UTF-16 cannot name a host, so it is reported as one not found,
    // without a lookup.
    if (!host || !port) return printer_error(PrinterErrorKind::BadAddress, wsa_text(WSAHOST_NOT_FOUND));
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    AddressList found;
    if (const int rc = ::GetAddrInfoW(host->c_str(), port->c_str(), &hints, found.out()); rc != 0) {
        return printer_error(PrinterErrorKind::BadAddress, wsa_text(rc));
    }
    const ADDRINFOW* first = found.first();
    if (first == nullptr) return printer_error(PrinterErrorKind::NotFound);
    // Only the first address is tried, like the printer's own setup page shows it.
    const std::string shown = socket_address_text(first->ai_addr);
    // A socket from WSASocketW needs the overlapped flag for its send time-out to work. Without
    // the no-inherit flag, a child process could hold the connection open after this one closed
    // it.
    m_socket = ::WSASocketW(first->ai_family, first->ai_socktype, first->ai_protocol, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (m_socket == INVALID_SOCKET) {
        return printer_error(PrinterErrorKind::NotAnswering, wsa_text(::WSAGetLastError()), shown);
    }
    if (const int error = connect_within_timeout(m_socket, first->ai_addr, static_cast<int>(first->ai_addrlen));
        error != 0) {
        return printer_error(PrinterErrorKind::NotAnswering, wsa_text(error), shown);
    }
    // Without the time-out the job still goes; a failure to set it is not the printer's.
    const auto timeout = static_cast<DWORD>(std::chrono::milliseconds(NETWORK_SEND_TIMEOUT).count());
    ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    return {};
}

PrinterSendResult TcpConnection::send(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // send takes its length as an int, so a piece is at most 1 GiB; 1.5 GiB needs at least two
        // calls.
        const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const int sent = ::send(m_socket, reinterpret_cast<const char*>(bytes.data()), piece, 0);
        if (sent == SOCKET_ERROR) {
            const int error = ::WSAGetLastError();
            // Nothing was taken from the span, so the same piece is tried again.
            if (error == WSAEINTR) continue;
            if (error == WSAETIMEDOUT || error == WSAEWOULDBLOCK) return printer_error(PrinterErrorKind::TimedOut);
            return printer_error(PrinterErrorKind::SendFailed, wsa_text(error));
        }
        if (sent == 0) return printer_error(PrinterErrorKind::PeerGone);
        // send may accept less than it was given: if 3000 of 5000 bytes went, the next round
        // starts at byte 3000.
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return {};
}

PrinterSendResult tcp_send(const NetworkAddress& address, std::span<const std::uint8_t> bytes,
                           const BeforeJob& before_job) {
    TcpConnection connection;
    if (auto connected = connection.connect(address); !connected) return connected;
    // Asked before the first byte of the job, so a job held back leaves nothing on paper.
    if (!check_network_before_job(connection.socket(), before_job)) return printer_error(PrinterErrorKind::HeldBack);
    auto sent = connection.send(bytes);
    // Closing a socket with unread answers can reset the connection and lose the end of the job.
    // The result stays that of the send.
    if (sent && before_job) finish_after_check(connection.socket());
    return sent;
}

}  // namespace qova::platform::windows_backend
