#pragma once

// The printer's status as a technician reads it at the command line.

#include <string>

#include "print/printer_config.hpp"
#include "print/printer_health.hpp"

namespace qova::print {

// A few lines: the verdict (what a receipt would meet now), then each answer in words
// and the raw bytes. Spooler printers are not asked; the report says so.
std::string status_report(PrinterKind kind, const PrinterStatusBytes& status);

}  // namespace qova::print
