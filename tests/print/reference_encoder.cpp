/*
 * Turns an RGBA picture into the bytes of a print job. The picture is scaled to the paper's dot
 * width, first down the columns and then along the rows, flattened onto white, darkened, reduced
 * to black and white by error diffusion and packed into bands. Each stage fills its whole buffer
 * before the next one reads it, and no state outlives the call.
 */
#include "reference_encoder.hpp"

#include <algorithm>
#include <cmath>

namespace qova::print::testing {

namespace {

struct Weights {
    std::int64_t left;
    std::vector<float> w;
};

// Builds a triangle filter for output position o, where w[k] belongs to input left + k. The radius
// s is r when shrinking but stays 1 when enlarging, so neighbours still blend. For 3 -> 1, r = s =
// 3 and c = 1.5: the raw weights 2/3, 1, 2/3 become 2/7, 3/7, 2/7.
Weights weights_for(std::uint32_t o, std::uint32_t source, std::uint32_t target) {
    const float r = static_cast<float>(source) / static_cast<float>(target);
    const float s = std::max(r, 1.0f);
    const float c = (static_cast<float>(o) + 0.5f) * r;
    const std::int64_t left = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(c - s)), 0, source - 1);
    // The lower bound left + 1 keeps at least one input in the window.
    const std::int64_t right = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(c + s)), left + 1, source);
    Weights out{left, {}};
    float sum = 0;
    for (std::int64_t i = left; i < right; ++i) {
        out.w.push_back(std::max(0.0f, 1.0f - std::abs(static_cast<float>(i) - (c - 0.5f)) / s));
        sum += out.w.back();
    }
    // A window cut off at an edge has a smaller sum; dividing by it keeps a flat colour flat there
    // too.
    for (float& w : out.w) w /= sum;
    return out;
}

}  // namespace

std::vector<std::uint8_t> reference_encode(const RgbaImage& image, std::uint8_t paper_mm, bool cut) {
    const std::uint32_t W = paper_mm >= 80 ? 576 : 384;
    // The product is taken in 64 bits so a tall picture cannot overflow it. The division rounds
    // down, and a very flat picture still gets one row. The width is the divisor, so it must not
    // be zero.
    const std::uint32_t H =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{image.height} * W / image.width));

    std::vector<std::uint8_t> scaled;
    if (image.width == W && image.height == H) {
        scaled = image.pixels;
    } else {
        // Kept as floats so that rounding happens once, after the second pass.
        std::vector<float> vertical(std::size_t{image.width} * H * 4);
        for (std::uint32_t y = 0; y < H; ++y) {
            const auto ws = weights_for(y, image.height, H);
            for (std::uint32_t x = 0; x < image.width; ++x) {
                for (int ch = 0; ch < 4; ++ch) {
                    float t = 0;
                    for (std::size_t k = 0; k < ws.w.size(); ++k) {
                        t += static_cast<float>(image.pixels[((ws.left + k) * image.width + x) * 4 + ch]) * ws.w[k];
                    }
                    vertical[(std::size_t{y} * image.width + x) * 4 + ch] = t;
                }
            }
        }
        scaled.resize(std::size_t{W} * H * 4);
        for (std::uint32_t x = 0; x < W; ++x) {
            const auto ws = weights_for(x, image.width, W);
            for (std::uint32_t y = 0; y < H; ++y) {
                for (int ch = 0; ch < 4; ++ch) {
                    float t = 0;
                    for (std::size_t k = 0; k < ws.w.size(); ++k) {
                        t += vertical[(std::size_t{y} * image.width + ws.left + k) * 4 + ch] * ws.w[k];
                    }
                    scaled[(std::size_t{y} * W + x) * 4 + ch] =
                        static_cast<std::uint8_t>(std::clamp(std::round(t), 0.0f, 255.0f));
                }
            }
        }
    }

    std::vector<float> field(std::size_t{W} * H);
    for (std::size_t i = 0; i < field.size(); ++i) {
        const std::uint8_t* p = &scaled[i * 4];
        const float luma = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
        const float a = p[3] / 255.0f;
        // Full transparency gives v = 1, which is white paper. Squaring darkens the midtones: an
        // opaque grey of 128 becomes 64.
        const float v = (luma * a + (1.0f - a) * 255.0f) / 255.0f;
        field[i] = std::clamp(std::round(255.0f * (v * v)), 0.0f, 255.0f);
    }
    std::vector<bool> black(field.size());
    for (std::uint32_t y = 0; y < H; ++y) {
        for (std::uint32_t x = 0; x < W; ++x) {
            const float old = field[std::size_t{y} * W + x];
            const bool dot = old < 128.0f;
            black[std::size_t{y} * W + x] = dot;
            const float e = old - (dot ? 0.0f : 255.0f);
            // Passes a share of the rounding error to pixels not yet decided; shares that fall
            // outside the picture are dropped. An old value of 100 prints black and hands on 43.75
            // to the right.
            auto spread = [&](std::int64_t nx, std::int64_t ny, float share) {
                if (nx < 0 || nx >= W || ny >= H) return;
                field[static_cast<std::size_t>(ny) * W + static_cast<std::size_t>(nx)] += e * share;
            };
            spread(x + 1, y, 7.0f / 16.0f);
            // Widened before subtracting, because x = 0 would wrap around as an unsigned value.
            spread(std::int64_t{x} - 1, y + 1, 3.0f / 16.0f);
            spread(x, y + 1, 5.0f / 16.0f);
            spread(x + 1, y + 1, 1.0f / 16.0f);
        }
    }

    std::vector<std::uint8_t> out = {0x1B, 0x40};
    // Each band has its own header with its row count, low byte first: 300 rows give bands of 128,
    // 128 and 44.
    for (std::uint32_t band = 0; band < H; band += 128) {
        const std::uint32_t rows = std::min<std::uint32_t>(128, H - band);
        const std::uint32_t bytes = W / 8;
        out.insert(out.end(), {0x1D, 0x76, 0x30, 0x00, static_cast<std::uint8_t>(bytes), 0,
                               static_cast<std::uint8_t>(rows & 0xFF), static_cast<std::uint8_t>(rows >> 8)});
        for (std::uint32_t y = band; y < band + rows; ++y) {
            for (std::uint32_t bx = 0; bx < bytes; ++bx) {
                std::uint8_t byte = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    // The leftmost dot takes the highest bit. Both paper widths divide by 8, so no
                    // byte is left part filled.
                    if (black[std::size_t{y} * W + bx * 8 + bit]) byte |= static_cast<std::uint8_t>(0x80 >> bit);
                }
                out.push_back(byte);
            }
        }
    }
    out.insert(out.end(), {0x1B, 0x64, 0x04});
    if (cut) out.insert(out.end(), {0x1D, 0x56, 0x42, 0x00});
    return out;
}

}  // namespace qova::print::testing
