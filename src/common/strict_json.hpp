#pragma once

// JSON texts the shell reads from its own files and from the update server. A JSON
// text is a value with nothing but whitespace around it (RFC 8259 section 2); a byte
// order mark before it is one a reader may skip (RFC 8259 section 8.1), and a name
// repeated within one object leaves its meaning open (RFC 8259 section 4).
// nlohmann::json skips the mark and keeps the last of two equal names; here both are
// refused, so a file that was edited or produced wrongly is noticed, not half-read.

#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qova {

// The value `text` holds, or what is wrong with it: a byte order mark, a name that
// appears twice in one object, or the parser's own description with line and column.
[[nodiscard]] Result<Json> parse_strict_json(std::string_view text);

}  // namespace qova
