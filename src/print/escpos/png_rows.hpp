#pragma once

// Reads a PNG row by row as 8-bit RGBA, so that a tall receipt never has to sit in
// memory as a whole decoded picture.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

struct spng_ctx;

namespace qova::print {

class PngRowReader {
public:
    // Fails with the decoder's own text.
    [[nodiscard]] static Result<PngRowReader> open(std::span<const std::uint8_t> png);

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }

    // The next row, width x 4 bytes (R, G, B, A).
    [[nodiscard]] Result<std::span<const std::uint8_t>> next_row();

private:
    struct ContextDeleter {
        void operator()(spng_ctx* ctx) const;
    };
    PngRowReader() = default;

    std::unique_ptr<spng_ctx, ContextDeleter> m_ctx;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_next = 0;
    std::vector<std::uint8_t> m_row;
    // Interlaced pictures arrive pass by pass, not row by row; those are decoded whole.
    std::vector<std::uint8_t> m_whole;
};

}  // namespace qova::print
