#pragma once

// One TCP connection to a network printer, held for one job. Connecting and sending are
// apart so that an exchange with the printer (send, then read its answer) can use the
// same connection.

#include <winsock2.h>

#include <cstdint>
#include <span>
#include <utility>

#include "platform/printer_ports.hpp"

namespace qova::platform::windows_backend {

class TcpConnection {
public:
    TcpConnection() = default;
    ~TcpConnection() {
        if (m_socket != INVALID_SOCKET) ::closesocket(m_socket);
    }
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // To the first address `address` resolves to, within NETWORK_CONNECT_TIMEOUT; sends
    // then give up after NETWORK_SEND_TIMEOUT.
    [[nodiscard]] PrinterSendResult connect(const NetworkAddress& address);
    // All of `bytes`, continuing after partial sends.
    [[nodiscard]] PrinterSendResult send(std::span<const std::uint8_t> bytes);

    SOCKET socket() const { return m_socket; }

private:
    SOCKET m_socket = INVALID_SOCKET;
};

}  // namespace qova::platform::windows_backend
