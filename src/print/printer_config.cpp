/*
 * Converts the printer settings record to and from JSON, with one table of kind names for both
 * directions. Decoding keeps each key in its own result and fills the record once all have
 * succeeded, so a failure gives an error and no partial record. Allowed paper widths and copy
 * counts are left to validate_printer_config.
 */
#include "print/printer_config.hpp"

#include "common/json_decode.hpp"

namespace qova::print {

namespace {

namespace jd = json_decode;

// Indexed by the value of PrinterKind in both directions, so the order must match the enum: index
// 2 is `serial` and PrinterKind::Serial. A new kind also needs the loop bound and the error text
// in kind_from_json changed.
constexpr const char* KIND_NAMES[] = {"network", "system", "serial"};

Result<PrinterKind> kind_from_json(const Json& value) {
    auto text = jd::string(value);
    if (!text) return tl::unexpected(text.error());
    for (int i = 0; i < 3; ++i) {
        if (*text == KIND_NAMES[i]) return static_cast<PrinterKind>(i);
    }
    return fail("unknown variant `" + *text + "`, expected one of `network`, `system`, `serial`");
}

Result<std::uint8_t> u8(const Json& value) { return jd::unsigned_as<std::uint8_t>(value, "u8"); }
Result<std::uint32_t> u32(const Json& value) { return jd::unsigned_as<std::uint32_t>(value, "u32"); }

}  // namespace

Result<PrinterConfig> printer_config_from_json(const Json& value) {
    if (!value.is_object()) return fail(jd::invalid_type(value, "struct PrinterConfig"));
    PrinterConfig config;
    // Each step stops at the first key that does not decode.
    auto kind = jd::required(value, "kind", kind_from_json);
    if (!kind) return tl::unexpected(kind.error());
    auto target = jd::required(value, "target", jd::string);
    if (!target) return tl::unexpected(target.error());
    auto paper = jd::required(value, "paperMm", u8);
    if (!paper) return tl::unexpected(paper.error());
    // The defaults from here on repeat the member initializers of PrinterConfig, so a change to
    // one belongs in both: settings without `copies` print once.
    auto copies = jd::with_default<std::uint8_t>(value, "copies", 1, u8);
    if (!copies) return tl::unexpected(copies.error());
    auto cut = jd::with_default(value, "cut", true, jd::boolean);
    if (!cut) return tl::unexpected(cut.error());
    auto drawer = jd::with_default(value, "openDrawer", false, jd::boolean);
    if (!drawer) return tl::unexpected(drawer.error());
    auto auto_print = jd::with_default(value, "autoPrint", false, jd::boolean);
    if (!auto_print) return tl::unexpected(auto_print.error());
    auto baud = jd::nullable(value, "baud", u32);
    if (!baud) return tl::unexpected(baud.error());

    config.kind = *kind;
    config.target = std::move(*target);
    config.paper_mm = *paper;
    config.copies = *copies;
    config.cut = *cut;
    config.open_drawer = *drawer;
    config.auto_print = *auto_print;
    config.baud = *baud;
    return config;
}

Json printer_config_to_json(const PrinterConfig& config) {
    Json out = Json::object();
    out["kind"] = KIND_NAMES[static_cast<int>(config.kind)];
    out["target"] = config.target;
    out["paperMm"] = config.paper_mm;
    out["copies"] = config.copies;
    out["cut"] = config.cut;
    out["openDrawer"] = config.open_drawer;
    out["autoPrint"] = config.auto_print;
    // Written as null rather than left out, so the key is there for every kind of printer.
    out["baud"] = config.baud ? Json(*config.baud) : Json(nullptr);
    return out;
}

}  // namespace qova::print
