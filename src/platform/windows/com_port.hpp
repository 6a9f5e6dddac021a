#pragma once

// A COM port held for one job: opened exclusively, set to 8N1 without flow control,
// written in pieces. The steps are apart so that an exchange with the printer (write,
// then read its answer) can use the same open port.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/printer_ports.hpp"
#include "platform/windows/unique_handle.hpp"

namespace qova::platform::windows_backend {

class ComPort {
public:
    ComPort() = default;
    // A job that failed drops what is still queued rather than sending it on close.
    ~ComPort();
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    // `name` as configured: COM3 or COM10 through the device namespace, a name that
    // begins with a backslash as it stands. Only a serial port is kept open.
    [[nodiscard]] PrinterSendResult open(std::string_view name);
    // 8 data bits, no parity, 1 stop bit, no flow control, `baud`; reads and writes
    // give up after the port time-out.
    [[nodiscard]] PrinterSendResult configure(std::uint32_t baud);
    // In pieces of at most 512 bytes, each written completely before the next.
    [[nodiscard]] PrinterSendResult write(std::span<const std::uint8_t> bytes);
    // Waits until the system has sent everything written.
    [[nodiscard]] PrinterSendResult flush();

    HANDLE handle() const { return m_port.get(); }

private:
    [[nodiscard]] PrinterSendResult claim(std::wstring_view path);

    UniqueHandle m_claim;
    bool m_claimed = false;
    UniqueHandle m_port;
    bool m_sent = false;
};

}  // namespace qova::platform::windows_backend
