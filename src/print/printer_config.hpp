#pragma once

// The receipt printer settings record and its JSON form.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qova::print {

enum class PrinterKind { Network, System, Serial };

struct PrinterConfig {
    PrinterKind kind = PrinterKind::System;
    std::string target;
    std::uint8_t paper_mm = 80;
    std::uint8_t copies = 1;
    bool cut = true;
    bool open_drawer = false;
    bool auto_print = false;
    std::optional<std::uint32_t> baud;

    friend bool operator==(const PrinterConfig&, const PrinterConfig&) = default;
};

// Decodes a JSON object; the error describes the first key that is wrong.
[[nodiscard]] Result<PrinterConfig> printer_config_from_json(const Json& value);
// All eight keys in their fixed order, `baud` null when absent.
Json printer_config_to_json(const PrinterConfig& config);

}  // namespace qova::print
