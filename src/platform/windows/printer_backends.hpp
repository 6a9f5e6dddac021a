#pragma once

// The Windows printer connections: the print spooler, COM ports, Winsock.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printer_ports.hpp"

namespace qova::platform::windows_backend {

[[nodiscard]] PrinterStatus spooler_send_raw(std::string_view printer, std::span<const std::uint8_t> bytes);
// In the spooler's order: local printers, then the user's connections to other computers.
std::vector<std::string> spooler_printer_names();

[[nodiscard]] PrinterStatus serial_send(std::string_view port, std::uint32_t baud, std::span<const std::uint8_t> bytes);
// Names such as COM3, from the device classes and from the registry's device map.
std::vector<std::string> serial_port_names();

[[nodiscard]] PrinterStatus tcp_send(const NetworkAddress& address, std::span<const std::uint8_t> bytes);

}  // namespace qova::platform::windows_backend
