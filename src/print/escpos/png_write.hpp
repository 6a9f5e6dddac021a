#pragma once

// Writes PNG files: the receipt preview of qova-receipt, and test pictures.

#include <cstdint>
#include <span>

#include "print/escpos/escpos.hpp"

namespace qova::print {

enum class PngPixels { Rgba8, Grey1 };
enum class Interlace { No, Adam7 };

// `pixels` holds the rows top to bottom, tightly packed in the given format.
[[nodiscard]] Result<Bytes> write_png(std::uint32_t width, std::uint32_t height, PngPixels format,
                                      std::span<const std::uint8_t> pixels, Interlace interlace = Interlace::No);

}  // namespace qova::print
