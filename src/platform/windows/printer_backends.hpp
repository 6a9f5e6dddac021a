#pragma once

// The Windows printer connections: the print spooler, COM ports, Winsock.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printer_ports.hpp"

namespace qova::platform::windows_backend {

[[nodiscard]] tl::expected<QueueFacts, PrinterError> spooler_queue(std::string_view printer);
[[nodiscard]] SpoolerJobResult spooler_submit_raw(std::string_view printer, std::span<const std::uint8_t> bytes);
// In the spooler's order: local printers, then the user's connections to other computers.
std::vector<std::string> spooler_printer_names();

[[nodiscard]] PrinterSendResult serial_send(std::string_view port, std::uint32_t baud,
                                            std::span<const std::uint8_t> bytes, const BeforeJob& before_job);
// Names such as COM3, from the device classes and from the registry's device map.
std::vector<std::string> serial_port_names();

[[nodiscard]] PrinterSendResult tcp_send(const NetworkAddress& address, std::span<const std::uint8_t> bytes,
                                         const BeforeJob& before_job);

// Lend the job's open port or socket to `before_job`; true when the job may go out, also
// when there is nothing to ask.
// (A HANDLE and a SOCKET, named without the system headers, which clash with each other.)
[[nodiscard]] bool check_serial_before_job(void* port, const BeforeJob& before_job);
[[nodiscard]] bool check_network_before_job(std::uintptr_t socket, const BeforeJob& before_job);
// Ends a job on `socket` whose printer was asked for its status: shuts the sending side,
// then reads and drops what the printer sends until it closes, for at most
// LATE_ANSWER_WAIT.
void finish_after_check(std::uintptr_t socket);

}  // namespace qova::platform::windows_backend
