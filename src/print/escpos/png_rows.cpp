#include "print/escpos/png_rows.hpp"

#include <spng.h>

#include <cstring>

namespace qova::print {

namespace {

constexpr std::uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Ancillary chunks of a receipt are tiny; these bounds only stop a hostile file from
// making the decoder hold large amounts of memory.
constexpr std::size_t CHUNK_SIZE_LIMIT = 16u << 20;
constexpr std::size_t CHUNK_CACHE_LIMIT = 32u << 20;
// A small PNG can describe a huge picture. These bounds keep decoding time and memory
// within what a shop PC can spare while the cashier waits; receipts and screenshots
// are far smaller (576 x 2400 is 1.4 million pixels).
constexpr std::uint32_t MAX_WIDTH = 16384;
constexpr std::uint32_t MAX_HEIGHT = 1'000'000;
constexpr std::uint64_t MAX_PIXELS = 64u << 20;
// Interlaced pictures are decoded whole, so they get a tighter bound.
constexpr std::uint64_t MAX_INTERLACED_PIXELS = 16u << 20;

std::string decoder_error(int code) { return spng_strerror(code); }

}  // namespace

void PngRowReader::ContextDeleter::operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }

Result<PngRowReader> PngRowReader::open(std::span<const std::uint8_t> png) {
    if (png.size() < sizeof PNG_SIGNATURE || std::memcmp(png.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) != 0) {
        return fail("the image format could not be determined (only PNG is supported)");
    }
    PngRowReader reader;
    reader.m_ctx.reset(spng_ctx_new(0));
    if (!reader.m_ctx) return fail("out of memory");
    spng_ctx* ctx = reader.m_ctx.get();
    spng_set_chunk_limits(ctx, CHUNK_SIZE_LIMIT, CHUNK_CACHE_LIMIT);
    spng_set_image_limits(ctx, MAX_WIDTH, MAX_HEIGHT);
    if (int rc = spng_set_png_buffer(ctx, png.data(), png.size()); rc != 0) return fail(decoder_error(rc));

    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx, &ihdr); rc != 0) return fail(decoder_error(rc));
    reader.m_width = ihdr.width;
    reader.m_height = ihdr.height;
    const std::uint64_t pixels = std::uint64_t{ihdr.width} * ihdr.height;
    const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    if (pixels > (interlaced ? MAX_INTERLACED_PIXELS : MAX_PIXELS)) {
        return fail("image too large (" + std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height) + ")");
    }

    std::size_t size = 0;
    if (int rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size); rc != 0) return fail(decoder_error(rc));
    if (interlaced) {
        reader.m_whole.resize(size);
        if (int rc = spng_decode_image(ctx, reader.m_whole.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); rc != 0) {
            return fail(decoder_error(rc));
        }
        return reader;
    }
    if (int rc = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
        rc != 0) {
        return fail(decoder_error(rc));
    }
    reader.m_row.resize(static_cast<std::size_t>(reader.m_width) * 4);
    return reader;
}

Result<std::span<const std::uint8_t>> PngRowReader::next_row() {
    const std::size_t row_bytes = static_cast<std::size_t>(m_width) * 4;
    if (m_next >= m_height) return fail("no more rows");
    if (!m_whole.empty()) {
        return std::span<const std::uint8_t>(m_whole.data() + row_bytes * m_next++, row_bytes);
    }
    const int rc = spng_decode_row(m_ctx.get(), m_row.data(), m_row.size());
    // The last row reports the end of the image instead of success.
    if (rc != 0 && !(rc == SPNG_EOI && m_next + 1 == m_height)) return fail(decoder_error(rc));
    ++m_next;
    return std::span<const std::uint8_t>(m_row);
}

}  // namespace qova::print
