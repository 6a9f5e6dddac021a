/*
 * Joins the PrinterPorts interface to the Linux connections. Each call is handed straight to one
 * linux_backend function and its result comes back unchanged, so errors are made there and not
 * here. The sysfs root is the only state.
 */
#include "platform/linux/printer_backends.hpp"

namespace qova::platform {

namespace {

class LinuxPrinterPorts final : public PrinterPorts {
public:
    explicit LinuxPrinterPorts(std::string sysfs_root) : m_sysfs_root(std::move(sysfs_root)) {}

    tl::expected<QueueFacts, PrinterError> spooler_queue(std::string_view printer) override {
        return linux_backend::cups_queue(printer);
    }
    SpoolerJobResult submit_to_spooler(std::string_view printer, std::span<const std::uint8_t> bytes) override {
        return linux_backend::cups_submit_raw(printer, bytes);
    }
    PrinterSendResult send_to_serial(std::string_view port, std::optional<std::uint32_t> baud,
                                     std::span<const std::uint8_t> bytes, const BeforeJob& before_job) override {
        // Without a baud rate the port runs at DEFAULT_BAUD; a given rate is passed on unchecked.
        return linux_backend::serial_send(port, baud.value_or(DEFAULT_BAUD), bytes, before_job);
    }
    PrinterSendResult send_to_network(const NetworkAddress& address, std::span<const std::uint8_t> bytes,
                                      const BeforeJob& before_job) override {
        return linux_backend::tcp_send(address, bytes, before_job);
    }
    std::vector<std::string> spooler_printers() override { return linux_backend::cups_printer_names(); }
    // The root matters for this listing only: send_to_serial passes on the port it is given.
    std::vector<std::string> serial_ports() override { return linux_backend::serial_port_paths(m_sysfs_root); }

private:
    std::string m_sysfs_root;
};

}  // namespace

std::unique_ptr<PrinterPorts> make_linux_printer_ports(std::string sysfs_root) {
    return std::make_unique<LinuxPrinterPorts>(std::move(sysfs_root));
}

// With this root the ports are looked up under /sys/class/tty.
std::unique_ptr<PrinterPorts> make_printer_ports() { return make_linux_printer_ports("/sys"); }

}  // namespace qova::platform
