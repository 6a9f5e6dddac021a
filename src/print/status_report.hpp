#pragma once

// The printer's status as a technician reads it at the command line.

#include <string>
#include <string_view>

#include "platform/printer_ports.hpp"
#include "print/printer_health.hpp"

namespace qova::print {

// A few lines: the verdict (what a receipt would meet now), then each answer in words
// and the raw bytes (serial and network printers).
std::string status_report(const PrinterStatusBytes& status);

// The same for a spooler queue: the verdict (what a receipt would meet now), whether the
// queue takes jobs, its state, each reason it gives and the jobs waiting in it.
std::string queue_status_report(std::string_view printer, const platform::QueueFacts& queue);

}  // namespace qova::print
