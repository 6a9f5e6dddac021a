#pragma once

// A 5x7 dot font for printable ASCII, enough for the test page's own lines. Each glyph
// is five columns left to right; bit 0 of a column is its top dot.

#include <array>
#include <cstdint>

namespace qova::print::test_page {

inline constexpr int GLYPH_WIDTH = 5;
inline constexpr int GLYPH_HEIGHT = 7;

// The columns of `c`; characters outside printable ASCII are drawn as "?".
const std::array<std::uint8_t, GLYPH_WIDTH>& glyph(char c);

}  // namespace qova::print::test_page
