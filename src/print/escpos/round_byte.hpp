#pragma once

#include <cstdint>

namespace qova::print {

// Rounds to the nearest integer, halves away from zero, then clamps to 0..255. Same
// result as clamp(round(x)), without a library call per channel on the hot path.
inline std::uint8_t round_to_byte(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 255.0f) return 255;
    int whole = static_cast<int>(x);
    // The fractional part of a float is exact.
    if (x - static_cast<float>(whole) >= 0.5f) ++whole;
    return static_cast<std::uint8_t>(whole);
}

}  // namespace qova::print
