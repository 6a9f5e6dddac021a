#pragma once

// The three ways bytes reach a receipt printer, and what the system knows of printers
// and ports. Each call opens its own connection and closes it before returning. Errors
// are the cashier's texts, with the system's own description inside.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qova::platform {

class PrinterPorts {
public:
    virtual ~PrinterPorts() = default;

    // One RAW job "Struk QOVA POS" on the spooler's printer `printer`.
    [[nodiscard]] virtual Status send_to_spooler(std::string_view printer, std::span<const std::uint8_t> bytes) = 0;
    // 8N1, no flow control, `baud` (null: 9600).
    [[nodiscard]] virtual Status send_to_serial(std::string_view port, std::optional<std::uint32_t> baud,
                                                std::span<const std::uint8_t> bytes) = 0;
    // `address` is "host:port" (host may be a bracketed IPv6 address); `target` is what
    // the cashier configured, for the messages.
    [[nodiscard]] virtual Status send_to_network(std::string_view target, std::string_view address,
                                                 std::span<const std::uint8_t> bytes) = 0;

    // Both lists degrade to empty on any failure.
    virtual std::vector<std::string> spooler_printers() = 0;
    virtual std::vector<std::string> serial_ports() = 0;
};

// `sysfs_root` is where the tty class lives ("/sys" normally; tests give a fake tree).
std::unique_ptr<PrinterPorts> make_printer_ports(std::string sysfs_root = "/sys");

}  // namespace qova::platform
