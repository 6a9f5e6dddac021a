#pragma once

// Scaled RGBA rows to printed dots: grey over white paper with a darkening curve, then
// Floyd-Steinberg error diffusion, then packing eight dots to a byte.

#include <cstdint>
#include <span>
#include <vector>

#include "print/escpos/escpos.hpp"

namespace qova::print {

// The grey byte of one pixel composed over white paper; mid-tones come out darker than
// plain luma (v = 0.5 gives 64).
std::uint8_t receipt_grey(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

class DotWriter {
public:
    DotWriter(std::uint32_t width, const DotRowSink& sink);

    // Rows in order, width x 4 bytes each.
    void push_row(std::span<const std::uint8_t> rgba_row);
    // Dithers and hands over the last row.
    void finish();

private:
    void load_grey(std::span<const std::uint8_t> rgba_row, std::vector<float>& into) const;
    void dither_current(std::vector<float>* below);

    std::uint32_t m_width;
    const DotRowSink& m_sink;
    bool m_have_current = false;
    // Rows y and y + 1 of the error-diffusion buffer. Row y + 1 is filled with its grey
    // values before row y spreads its error into it, so every sum is formed in the same
    // order as over one whole-picture buffer.
    std::vector<float> m_current;
    std::vector<float> m_below;
    std::vector<std::uint8_t> m_packed;
};

}  // namespace qova::print
