// Arbitrary bytes into the receipt encoder, both as they come and wrapped into a valid
// PNG of a small random size, so that the scaler and the dithering see real pictures.
// Nothing may crash, leak or grow without bound.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "print/escpos/escpos.hpp"
#include "print/escpos/png_write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qova::print;
    if (size < 4) return 0;
    const std::uint8_t paper = (data[0] & 1) ? 80 : 58;
    const Cut cut = (data[0] & 2) ? Cut::Yes : Cut::No;
    if (data[0] & 4) {
        // At least 8 wide, so that the widened picture stays within the receipt length limit.
        const std::uint32_t w = 8 + data[1] % 64 * 13;
        const std::uint32_t h = 1 + data[2] % 64 * 7;
        std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = data[3 + i % (size - 3)];
        const auto png = write_png(w, h, PngPixels::Rgba8, pixels, (data[0] & 8) ? Interlace::Adam7 : Interlace::No);
        if (!png) std::abort();
        const auto out = encode_receipt(*png, paper, cut);
        if (!out) std::abort();
        const std::size_t rows = std::max<std::size_t>(1, std::size_t{h} * paper_width_dots(paper) / w);
        const std::size_t expected =
            2 + (rows + 127) / 128 * 8 + rows * paper_width_dots(paper) / 8 + 3 + (cut == Cut::Yes ? 4 : 0);
        if (out->size() != expected) std::abort();
        return 0;
    }
    (void)encode_receipt(std::span<const std::uint8_t>(data + 1, size - 1), paper, cut);
    return 0;
}
