#pragma once

// The Linux printer connections: CUPS, termios serial ports, TCP sockets.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qova::platform::linux_backend {

[[nodiscard]] Status cups_send_raw(std::string_view printer, std::span<const std::uint8_t> bytes);
std::vector<std::string> cups_printer_names();

[[nodiscard]] Status serial_send(std::string_view port, std::uint32_t baud, std::span<const std::uint8_t> bytes);
// Device paths of the serial ports under `sysfs_root`/class/tty that have hardware.
std::vector<std::string> serial_port_paths(const std::string& sysfs_root);

[[nodiscard]] Status tcp_send(std::string_view target, std::string_view address, std::span<const std::uint8_t> bytes);

}  // namespace qova::platform::linux_backend
