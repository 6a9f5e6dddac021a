/*
 * Keeps the printer settings in one JSON file and decides which settings a job uses. Reading is
 * lenient: a failure at any step from the path to the decoded record gives nothing. Using and
 * storing are strict, and both pass through validate_printer_config.
 */
#include "print/printer_settings.hpp"

#include <system_error>

#include "common/file_text.hpp"
#include "common/strict_json.hpp"
#include "common/text.hpp"
#include "platform/file_replace.hpp"
#include "print/messages.hpp"

namespace qova::print {

Status validate_printer_config(const PrinterConfig& config) {
    if (trim_unicode_whitespace(config.target).empty()) return fail(std::string(messages::TARGET_MISSING));
    if (config.paper_mm != 58 && config.paper_mm != 80) return fail(std::string(messages::PAPER_WIDTH));
    // Allows 1 to 5 copies; zero would make receipt_job build a job without a receipt.
    if (config.copies == 0 || config.copies > 5) return fail(std::string(messages::COPIES));
    return {};
}

Result<std::filesystem::path> printer_config_path(const DataDirResolver& data_dir) {
    auto dir = data_dir();
    if (!dir) return dir;
    return *dir / "printer.json";
}

std::optional<PrinterConfig> load_printer_config(const DataDirResolver& data_dir) {
    const auto path = printer_config_path(data_dir);
    if (!path) return std::nullopt;
    const auto text = read_file_text(*path);
    if (!text) return std::nullopt;
    const auto json = parse_strict_json(*text);
    if (!json) return std::nullopt;
    auto config = printer_config_from_json(*json);
    if (!config) return std::nullopt;
    return *config;
}

Result<PrinterConfig> resolve_printer_config(const std::optional<PrinterConfig>& given,
                                             const DataDirResolver& data_dir) {
    // Given settings replace the stored ones whole; if they are invalid, the stored ones are not
    // tried.
    std::optional<PrinterConfig> chosen = given ? given : load_printer_config(data_dir);
    if (!chosen) return fail(std::string(messages::NOT_CONFIGURED));
    if (auto valid = validate_printer_config(*chosen); !valid) return tl::unexpected(valid.error());
    return *chosen;
}

std::string printer_config_file_text(const PrinterConfig& config) {
    // The replace handler turns invalid UTF-8 in the target into U+FFFD, where the default handler
    // would throw.
    return printer_config_to_json(config).dump(2, ' ', false, Json::error_handler_t::replace);
}

Status store_printer_config(const std::optional<PrinterConfig>& config, const DataDirResolver& data_dir) {
    if (config) {
        // Checked before the path is resolved, so refused settings leave the old file as it was.
        if (auto valid = validate_printer_config(*config); !valid) return valid;
    }
    const auto path = printer_config_path(data_dir);
    if (!path) return tl::unexpected(path.error());
    if (!config) {
        std::error_code error;
        // A file already missing is no error: remove then returns false with `error` clear, so
        // clearing the settings twice succeeds.
        std::filesystem::remove(*path, error);
        if (error) return fail(error.message());
        return {};
    }
    if (auto written = platform::replace_file_contents(*path, printer_config_file_text(*config)); !written) {
        return fail(messages::save_failed(written.error()));
    }
    return {};
}

}  // namespace qova::print
