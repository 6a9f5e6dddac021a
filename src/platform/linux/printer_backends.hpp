#pragma once

// The Linux printer connections: CUPS, termios serial ports, TCP sockets.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printer_ports.hpp"

namespace qova::platform::linux_backend {

[[nodiscard]] tl::expected<QueueFacts, PrinterError> cups_queue(std::string_view printer);
[[nodiscard]] SpoolerJobResult cups_submit_raw(std::string_view printer, std::span<const std::uint8_t> bytes);
// One printer-state-reasons keyword in the shared terms; the keyword is kept as its name.
QueueReason ipp_reason(std::string_view keyword);
std::vector<std::string> cups_printer_names();

[[nodiscard]] PrinterSendResult serial_send(std::string_view port, std::uint32_t baud,
                                            std::span<const std::uint8_t> bytes, const BeforeJob& before_job);
// Device paths of the serial ports under `sysfs_root`/class/tty that have hardware.
std::vector<std::string> serial_port_paths(const std::string& sysfs_root);

[[nodiscard]] PrinterSendResult tcp_send(const NetworkAddress& address, std::span<const std::uint8_t> bytes,
                                         const BeforeJob& before_job);

// Lends the open connection `fd` (serial port or socket) to `before_job`; true when the
// job may go out, also when there is nothing to ask.
[[nodiscard]] bool check_before_job(int fd, const BeforeJob& before_job);
// Ends a job on socket `fd` whose printer was asked for its status: shuts the sending
// side, then reads and drops what the printer sends until it closes, for at most
// LATE_ANSWER_WAIT.
void finish_after_check(int fd);

}  // namespace qova::platform::linux_backend

namespace qova::platform {

// `sysfs_root` is where the tty class lives; tests give a fake tree.
std::unique_ptr<PrinterPorts> make_linux_printer_ports(std::string sysfs_root);

}  // namespace qova::platform
