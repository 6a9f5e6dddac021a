/*
 * Turns RGBA rows into packed printer dots while holding just two rows of grey. A pushed row is
 * converted to grey at once but dithered when the next row arrives, because part of its error
 * spreads into that row; the sink therefore runs one row behind the input. finish() dithers the
 * row still held, so it has to follow the last push_row(), or the bottom row is missing.
 */
#include "print/escpos/dots.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "print/escpos/round_byte.hpp"

namespace qova::print {

std::uint8_t receipt_grey(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    const float luma = 0.299f * static_cast<float>(r) + 0.587f * static_cast<float>(g) + 0.114f * static_cast<float>(b);
    const float alpha = static_cast<float>(a) / 255.0f;
    // With a = 0 this is 1 whatever the colour, so transparent pixels become white paper.
    const float v = (luma * alpha + (1.0f - alpha) * 255.0f) / 255.0f;
    return round_to_byte(255.0f * (v * v));
}

// The width must be a multiple of 8, since width / 8 drops a remainder that dither_current would
// still index: 576 dots give 72 bytes. The sink is kept by reference and must outlive the writer.
DotWriter::DotWriter(std::uint32_t width, const DotRowSink& sink)
    : m_width(width), m_sink(sink), m_current(width), m_below(width), m_packed(width / 8) {}

void DotWriter::load_grey(std::span<const std::uint8_t> rgba, std::vector<float>& into) const {
    // Receipts are mostly long runs of one colour: reuse the last pixel's grey.
    std::uint32_t previous = 0;
    float grey = 255.0f;
    bool have_previous = false;
    for (std::uint32_t x = 0; x < m_width; ++x) {
        const std::uint8_t* p = rgba.data() + static_cast<std::size_t>(x) * 4;
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, p, sizeof pixel);
        if (!have_previous || pixel != previous) {
            grey = static_cast<float>(receipt_grey(p[0], p[1], p[2], p[3]));
            previous = pixel;
            have_previous = true;
        }
        into[x] = grey;
    }
}

void DotWriter::push_row(std::span<const std::uint8_t> rgba_row) {
    if (!m_have_current) {
        load_grey(rgba_row, m_current);
        m_have_current = true;
        return;
    }
    load_grey(rgba_row, m_below);
    dither_current(&m_below);
    // The row that has just received the error becomes current; the other buffer is overwritten in
    // full by the next load_grey.
    std::swap(m_current, m_below);
}

void DotWriter::finish() {
    if (m_have_current) dither_current(nullptr);
    m_have_current = false;
}

// Floyd-Steinberg, left to right; shares that would fall outside the picture are lost
// and values are never clamped.
void DotWriter::dither_current(std::vector<float>* below) {
    // Bits are only ever set below, so dots of the previous row must be cleared first.
    std::fill(m_packed.begin(), m_packed.end(), 0);
    float* row = m_current.data();
    float* next = below ? below->data() : nullptr;
    const std::uint32_t last = m_width - 1;
    for (std::uint32_t x = 0; x < m_width; ++x) {
        const float value = row[x];
        const bool black = value < 128.0f;
        // A value of 100 prints black with error 100: 43.75 goes right, then 18.75, 31.25 and 6.25
        // go below. A value of 200 stays white with error -55, which darkens its neighbours.
        const float error = value - (black ? 0.0f : 255.0f);
        if (black) m_packed[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        // Adding a zero error changes nothing; most paper is exactly white.
        if (error == 0.0f) continue;
        if (x < last) row[x + 1] += error * (7.0f / 16.0f);
        if (next) {
            if (x > 0) next[x - 1] += error * (3.0f / 16.0f);
            next[x] += error * (5.0f / 16.0f);
            if (x < last) next[x + 1] += error * (1.0f / 16.0f);
        }
    }
    m_sink(m_packed);
}

}  // namespace qova::print
