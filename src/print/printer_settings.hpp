#pragma once

// The stored receipt printer settings (printer.json) and the rules for using them.

#include <filesystem>
#include <optional>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/app_data_dir.hpp"
#include "print/printer_config.hpp"

namespace qova::print {

// The first failing check decides: target, paper width, copies.
[[nodiscard]] Status validate_printer_config(const PrinterConfig& config);

// printer.json in the data directory, which is created when missing.
[[nodiscard]] Result<std::filesystem::path> printer_config_path(const DataDirResolver& data_dir);

// Any problem with the file reads as no settings, a byte order mark or a name given
// twice in one object included. Not validated.
std::optional<PrinterConfig> load_printer_config(const DataDirResolver& data_dir);

// The settings a print or drawer job uses: the ones given, else the stored ones;
// validated either way.
[[nodiscard]] Result<PrinterConfig> resolve_printer_config(const std::optional<PrinterConfig>& given,
                                                           const DataDirResolver& data_dir);

// With settings: validates and writes them whole. Without: deletes the file.
[[nodiscard]] Status store_printer_config(const std::optional<PrinterConfig>& config, const DataDirResolver& data_dir);

// The file's exact text: two-space indentation, all eight keys, no final newline.
std::string printer_config_file_text(const PrinterConfig& config);

}  // namespace qova::print
