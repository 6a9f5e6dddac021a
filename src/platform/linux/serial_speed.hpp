#pragma once

// The line speed of a serial port, set apart from the rest of its settings: the
// interface that takes any rate (termios2) cannot share a file with <termios.h>.

#include <cstdint>

#include "platform/printer_ports.hpp"

namespace qova::platform::linux_backend {

// Sets both directions of the open port `fd` to `baud` bits per second: any rate the
// port's driver takes, not only the classic ones. A rate the driver will not run at is
// a BadSetting.
[[nodiscard]] PrinterSendResult set_serial_speed(int fd, std::uint32_t baud);

}  // namespace qova::platform::linux_backend
