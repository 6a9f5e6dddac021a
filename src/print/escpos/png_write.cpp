/*
 * Encodes a pixel buffer as a complete PNG in memory with libspng and returns a copy of the bytes.
 * The header fields describe the layout of the caller's pixels, so format and buffer must agree.
 */
#include "print/escpos/png_write.hpp"

#include <spng.h>

#include <cstdlib>
#include <memory>

namespace qova::print {

Result<Bytes> write_png(std::uint32_t width, std::uint32_t height, PngPixels format,
                        std::span<const std::uint8_t> pixels, Interlace interlace) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    if (!ctx) return fail("out of memory");
    // Must be set before encoding; spng_get_png_buffer needs an encoder that writes to memory.
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    // At one bit per pixel, each row is padded to a whole byte and a set bit is white, the reverse
    // of the printer's dots.
    ihdr.bit_depth = format == PngPixels::Rgba8 ? 8 : 1;
    ihdr.color_type = format == PngPixels::Rgba8 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_GRAYSCALE;
    ihdr.interlace_method = interlace == Interlace::Adam7 ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
    if (int rc = spng_set_ihdr(ctx.get(), &ihdr); rc != 0) return fail(spng_strerror(rc));
    // SPNG_FMT_PNG takes the pixels as laid out by the header, without conversion; finalising
    // writes the closing chunk.
    if (int rc = spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
        rc != 0) {
        return fail(spng_strerror(rc));
    }
    std::size_t length = 0;
    int error = 0;
    // The caller owns the buffer libspng returns and releases it with free().
    std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(ctx.get(), &length, &error), std::free);
    if (!buffer) return fail(spng_strerror(error));
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
    return Bytes(bytes, bytes + length);
}

}  // namespace qova::print
