#include "platform/printer_ports.hpp"
#include "platform/windows/not_available.hpp"

namespace qova::platform {

namespace {

tl::unexpected<PrinterError> unavailable(std::string_view facility) {
    return printer_error(PrinterErrorKind::SendFailed, windows_backend::not_available_text(facility));
}

// Until the COM port and Winsock backends read from their connections, every question
// before a job goes unanswered, and an unanswered question lets the job through as
// before.
class NoAnswer final : public PrinterQuery {
public:
    std::optional<std::uint8_t> ask(std::span<const std::uint8_t>, std::chrono::milliseconds) override {
        return std::nullopt;
    }
};

bool check_before_job(const BeforeJob& before_job) {
    NoAnswer printer;
    return !before_job || before_job(printer);
}

class UnavailablePrinterPorts final : public PrinterPorts {
public:
    PrinterStatus send_to_spooler(std::string_view, std::span<const std::uint8_t>) override {
        return unavailable("winspool");
    }
    PrinterStatus send_to_serial(std::string_view, std::optional<std::uint32_t>, std::span<const std::uint8_t>,
                                 const BeforeJob& before_job) override {
        if (!check_before_job(before_job)) return printer_error(PrinterErrorKind::HeldBack);
        return unavailable("COM ports");
    }
    PrinterStatus send_to_network(const NetworkAddress&, std::span<const std::uint8_t>,
                                  const BeforeJob& before_job) override {
        if (!check_before_job(before_job)) return printer_error(PrinterErrorKind::HeldBack);
        return unavailable("Winsock");
    }
    std::vector<std::string> spooler_printers() override { return {}; }
    std::vector<std::string> serial_ports() override { return {}; }
};

}  // namespace

std::unique_ptr<PrinterPorts> make_printer_ports() { return std::make_unique<UnavailablePrinterPorts>(); }

}  // namespace qova::platform
