#pragma once

// A second, deliberately naive implementation of the receipt pipeline: whole-picture
// buffers at every stage, written straight from the algorithm's description. The
// streaming encoder must produce the very same bytes.

#include <cstdint>
#include <vector>

namespace qova::print::testing {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // RGBA, row-major
};

std::vector<std::uint8_t> reference_encode(const RgbaImage& image, std::uint8_t paper_mm, bool cut);

}  // namespace qova::print::testing
