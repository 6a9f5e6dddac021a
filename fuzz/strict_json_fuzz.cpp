// Feeds arbitrary text to the strict JSON reader and to nlohmann::json's own parser.
// What the strict reader accepts, the library accepts too, with the same value, type
// and key order; what it refuses while the library accepts, it refuses for a byte order
// mark or a repeated name only.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto strict = qova::parse_strict_json(text);
    const qova::Json loose = qova::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (strict) {
        if (loose.is_discarded() || strict->dump() != loose.dump() || strict->type() != loose.type()) std::abort();
        return 0;
    }
    if (strict.error().empty()) std::abort();
    if (!loose.is_discarded() && !text.starts_with("\xEF\xBB\xBF") && !strict.error().starts_with("duplicate key ")) {
        std::abort();
    }
    return 0;
}
