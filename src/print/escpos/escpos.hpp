#pragma once

// Receipt pictures to ESC/POS raster commands.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace qova::print {

using Bytes = std::vector<std::uint8_t>;

// ESC @: initialise the printer.
inline constexpr std::uint8_t ESC_INIT[] = {0x1B, 0x40};
// ESC p 0 25 250: kick the drawer on pin 2, 50 ms on, 500 ms off.
inline constexpr std::uint8_t DRAWER_PULSE[] = {0x1B, 0x70, 0x00, 0x19, 0xFA};

enum class Cut { No, Yes };

// Printable dots across the paper: 576 from 80 mm up, 384 below.
std::uint32_t paper_width_dots(std::uint8_t paper_mm);

// The printed picture's size in dots.
struct DotRows {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// Receives the dots of each printed row, top to bottom: width/8 bytes, most
// significant bit leftmost, a set bit prints a dot.
using DotRowSink = std::function<void(std::span<const std::uint8_t> packed_row)>;

// Decodes the picture, scales it to the paper, turns it into dots and hands every row
// to `sink`. The error is "gambar struk tidak terbaca: {}".
[[nodiscard]] Result<DotRows> render_dot_rows(std::span<const std::uint8_t> image, std::uint8_t paper_mm,
                                              const std::function<void(const DotRows&)>& on_size,
                                              const DotRowSink& sink);

// One receipt copy: ESC @, raster bands of at most 128 rows, feed, optional cut.
[[nodiscard]] Result<Bytes> encode_receipt(std::span<const std::uint8_t> image, std::uint8_t paper_mm, Cut cut);

}  // namespace qova::print
