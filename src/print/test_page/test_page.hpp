#pragma once

// The test receipt a technician prints to check a new printer without the web
// application: paper width marks, a grey ramp through the dithering, text in normal and
// double width, the settings and the program's version. Drawn here, then encoded and
// sent like any receipt.

#include <string_view>

#include "common/result.hpp"
#include "print/escpos/escpos.hpp"
#include "print/printer_config.hpp"

namespace qova::print {

// The picture, as a PNG exactly the paper's width in dots.
[[nodiscard]] Result<Bytes> test_page_png(const PrinterConfig& config, std::string_view version);

// One copy of the page as the printer receives it, cut as the settings say.
[[nodiscard]] Result<Bytes> test_page_job(const PrinterConfig& config, std::string_view version);

}  // namespace qova::print
