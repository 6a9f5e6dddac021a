/*
 * Passes the program's printer calls on to the Windows spooler, COM port and Winsock functions and
 * returns their results unchanged. It keeps no state between calls.
 */
#include "platform/windows/printer_backends.hpp"

namespace qova::platform {

namespace {

class WindowsPrinterPorts final : public PrinterPorts {
public:
    tl::expected<QueueFacts, PrinterError> spooler_queue(std::string_view printer) override {
        // The namespace must be spelled out: the bare name would find this method and call it
        // again without end.
        return windows_backend::spooler_queue(printer);
    }
    SpoolerJobResult submit_to_spooler(std::string_view printer, std::span<const std::uint8_t> bytes) override {
        return windows_backend::spooler_submit_raw(printer, bytes);
    }
    PrinterSendResult send_to_serial(std::string_view port, std::optional<std::uint32_t> baud,
                                     std::span<const std::uint8_t> bytes, const BeforeJob& before_job) override {
        // Only a missing rate becomes DEFAULT_BAUD. An explicit 0 is passed on, and configuring
        // the port refuses it as BadSetting.
        return windows_backend::serial_send(port, baud.value_or(DEFAULT_BAUD), bytes, before_job);
    }
    PrinterSendResult send_to_network(const NetworkAddress& address, std::span<const std::uint8_t> bytes,
                                      const BeforeJob& before_job) override {
        return windows_backend::tcp_send(address, bytes, before_job);
    }
    std::vector<std::string> spooler_printers() override { return windows_backend::spooler_printer_names(); }
    std::vector<std::string> serial_ports() override { return windows_backend::serial_port_names(); }
};

}  // namespace

// The caller owns the object, and each call makes a new one.
std::unique_ptr<PrinterPorts> make_printer_ports() { return std::make_unique<WindowsPrinterPorts>(); }

}  // namespace qova::platform
