/*
 * Turns small synthetic pictures into receipt printer bytes and checks the stream against sizes,
 * headers, dots and a reference encoder. A test describes its picture as a function of x and y,
 * which is painted to RGBA pixels, written as a PNG and passed to encode_receipt, so the PNG
 * writer and the decoder take part in these checks. The printed dots are then cut back out of the
 * stream by position. The last tests feed in broken or oversized files and expect an error text in
 * place of output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <random>

#include "print/escpos/dots.hpp"
#include "print/escpos/escpos.hpp"
#include "print/escpos/png_write.hpp"
#include "reference_encoder.hpp"

namespace {

using namespace qova::print;
using qova::print::testing::RgbaImage;

struct Rgba {
    std::uint8_t r, g, b, a;
};

// Calls f once for each pixel, row by row from the left. That order matters to callers whose f
// draws from a random generator, as it decides which pixel gets which number.
RgbaImage make_image(std::uint32_t w, std::uint32_t h, const std::function<Rgba(std::uint32_t, std::uint32_t)>& f) {
    RgbaImage image{w, h, {}};
    // Widening the first factor makes the whole product a size_t, so large pictures do not
    // overflow 32 bits.
    image.pixels.reserve(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgba p = f(x, y);
            image.pixels.insert(image.pixels.end(), {p.r, p.g, p.b, p.a});
        }
    }
    return image;
}

Bytes png_of(const RgbaImage& image, Interlace interlace = Interlace::No) {
    auto png = write_png(image.width, image.height, PngPixels::Rgba8, image.pixels, interlace);
    // ASSERT macros return void and cannot be used in a function with a result, so a failure is
    // recorded here and the caller goes on with empty bytes.
    EXPECT_TRUE(png.has_value());
    return png.value_or(Bytes{});
}

Bytes encode(const RgbaImage& image, std::uint8_t paper, Cut cut = Cut::Yes) {
    auto out = encode_receipt(png_of(image), paper, cut);
    EXPECT_TRUE(out.has_value()) << out.error();
    return out.value_or(Bytes{});
}

const Rgba WHITE{255, 255, 255, 255};
const Rgba BLACK{0, 0, 0, 255};

// The raster bytes of the stream, headers, init, feed and cut taken out.
Bytes raster_of(const Bytes& stream, std::uint32_t row_bytes, std::uint32_t rows) {
    // Works by position and does not read the band headers, so row_bytes and rows must be those of
    // the encoded picture. For 300 rows of 72 bytes it copies bands of 128, 128 and 44 rows, 21600
    // bytes in all.
    Bytes raster;
    std::size_t at = 2;
    for (std::uint32_t done = 0; done < rows;) {
        const std::uint32_t band = std::min<std::uint32_t>(128, rows - done);
        // Each band has its own 8 byte header ahead of its rows.
        at += 8;
        raster.insert(raster.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                      stream.begin() + static_cast<std::ptrdiff_t>(at + std::size_t{band} * row_bytes));
        at += std::size_t{band} * row_bytes;
        done += band;
    }
    return raster;
}

TEST(EncodeReceipt, FullWidthPictureIsBandedWithoutResampling) {
    const auto image = make_image(576, 300, [](auto x, auto y) { return ((x / 3 + y / 5) % 2) ? BLACK : WHITE; });
    const Bytes out = encode(image, 80);
    // 2 bytes of init, three 8 byte headers, 300 rows of 72 bytes and 7 bytes of feed and cut: 2 +
    // 24 + 21600 + 7.
    ASSERT_EQ(out.size(), 21633u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 10),
              (Bytes{0x1B, 0x40, 0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0x80, 0x00}));
    // The second header starts at 9226 and the third at 18450. The height in the third is 0x2C,
    // the 44 rows left after two bands of 128.
    const std::size_t second = 2 + 8 + 128 * 72;
    const std::size_t third = second + 8 + 128 * 72;
    EXPECT_EQ(Bytes(out.begin() + second, out.begin() + second + 8),
              (Bytes{0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0x80, 0x00}));
    EXPECT_EQ(Bytes(out.begin() + third, out.begin() + third + 8),
              (Bytes{0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0x2C, 0x00}));
    EXPECT_EQ(Bytes(out.end() - 7, out.end()), (Bytes{0x1B, 0x64, 0x04, 0x1D, 0x56, 0x42, 0x00}));
    // Pure black and white pass through the curve and the dithering unchanged.
    const Bytes raster = raster_of(out, 72, 300);
    // Steps of 13 columns reach all eight bit positions within a byte, and steps of 37 rows land
    // in all three bands (row 148 in the second, 259 in the third). At x = 39, y = 0 the sum is
    // 13, odd and so black: byte 4, mask 0x01.
    for (std::uint32_t y = 0; y < 300; y += 37) {
        for (std::uint32_t x = 0; x < 576; x += 13) {
            const bool dot = raster[std::size_t{y} * 72 + x / 8] & (0x80 >> (x % 8));
            ASSERT_EQ(dot, ((x / 3 + y / 5) % 2) == 1) << x << "," << y;
        }
    }
}

// One picture with the output it must give. The rows are those of the whole scaled picture, not of
// a single band, and bytes is the length of the complete stream.
struct SizeCase {
    const char* what;
    std::uint32_t w, h;
    std::uint8_t paper;
    Cut cut;
    std::uint32_t rows;
    std::size_t bytes;
};

TEST(EncodeReceipt, OutputSizeFollowsPaperWidthAndProportionalHeight) {
    // Rows are height times paper dots over width, rounded down: 100 * 384 / 2000 gives 19. For
    // 5000 by 1 that would be 0, and one row is expected instead. The last case grows to 288 rows,
    // which takes three bands and so three headers.
    const SizeCase cases[] = {
        {"one row at 58 mm with cut", 384, 1, 58, Cut::Yes, 1, 65},
        {"one row at 58 mm without cut", 384, 1, 58, Cut::No, 1, 61},
        {"wide picture scaled down", 2000, 100, 58, Cut::Yes, 19, 2 + 8 + 48 * 19 + 3 + 4},
        {"never zero rows", 5000, 1, 58, Cut::No, 1, 61},
        {"narrow picture scaled up", 100, 50, 80, Cut::No, 288, 2 + 3 * 8 + 72 * 288 + 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = make_image(c.w, c.h, [](auto x, auto y) {
            return Rgba{std::uint8_t(x), std::uint8_t(y), 90, 255};
        });
        const Bytes out = encode(image, c.paper, c.cut);
        ASSERT_EQ(out.size(), c.bytes);
        // Bytes 8 and 9 hold the first band's height, low byte first. A band has at most 128 rows,
        // so 288 rows show up here as 128.
        EXPECT_EQ(out[8] | (out[9] << 8), static_cast<int>(std::min<std::uint32_t>(c.rows, 128)));
    }
}

TEST(EncodeReceipt, TransparentPaperStaysBlankWhateverItsColour) {
    const auto image = make_image(700, 200, [](auto x, auto) { return Rgba{std::uint8_t(x), 0, 0, 0}; });
    const Bytes out = encode(image, 80, Cut::No);
    // Whole number division gives 164 rows, split into bands of 128 and 36.
    const std::uint32_t rows = 200 * 576 / 700;
    const Bytes raster = raster_of(out, 72, rows);
    EXPECT_TRUE(std::all_of(raster.begin(), raster.end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(Bytes(out.end() - 3, out.end()), (Bytes{0x1B, 0x64, 0x04}));
}

TEST(EncodeReceipt, MidGreyIsDarkenedAndDithersToAboutThreeDotsInFour) {
    // The curve pulls mid grey down to 64 but leaves both ends of the scale where they are. Full
    // transparency counts as white even when the colour beneath is black.
    EXPECT_EQ(receipt_grey(128, 128, 128, 255), 64);
    EXPECT_EQ(receipt_grey(255, 255, 255, 255), 255);
    EXPECT_EQ(receipt_grey(0, 0, 0, 255), 0);
    EXPECT_EQ(receipt_grey(0, 0, 0, 0), 255);
    const auto image = make_image(384, 200, [](auto, auto) { return Rgba{128, 128, 128, 255}; });
    const Bytes raster = raster_of(encode(image, 58), 48, 200);
    std::size_t dots = 0;
    // A set bit is a printed dot. Grey 64 of 255 should leave about a quarter of the paper white,
    // hence the share of 0.75.
    for (auto b : raster) dots += static_cast<std::size_t>(std::popcount(b));
    const double share = static_cast<double>(dots) / (384.0 * 200.0);
    EXPECT_NEAR(share, 0.75, 0.01);
}

TEST(EncodeReceipt, LeftmostDotIsTheMostSignificantBit) {
    for (auto [column, expected] : {std::pair{0u, 0x80}, std::pair{7u, 0x01}, std::pair{8u, 0x00}}) {
        const auto image = make_image(384, 1, [column](auto x, auto) { return x == column ? BLACK : WHITE; });
        const Bytes out = encode(image, 58);
        // Byte 10 is the first raster byte, after 2 of init and 8 of header. Column 8 belongs to
        // the next byte, so this one stays zero.
        EXPECT_EQ(out[10], expected) << "column " << column;
    }
}

TEST(EncodeReceipt, MatchesTheWholePictureReferenceByteForByte) {
    // The fixed seed gives the same noise on each run, so a mismatch can be reproduced.
    std::mt19937 random(7);
    const struct {
        std::uint32_t w, h;
        std::uint8_t paper;
    } shapes[] = {{1080, 700, 80}, {577, 260, 80}, {130, 90, 58}, {384, 300, 58}, {3, 2, 80}, {1000, 3, 58}};
    // The shapes cover scaling down (577 is one column too wide for 576), scaling up, a width that
    // fits exactly, and 1000 by 3, which shrinks to a single row.
    for (const auto& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.w) + "x" + std::to_string(shape.h));
        // Every fifth column is half transparent, so blending with the paper is compared as well
        // as colour.
        const auto image = make_image(shape.w, shape.h, [&](auto x, auto y) {
            const auto noise = static_cast<std::uint8_t>(random() & 0x3F);
            return Rgba{static_cast<std::uint8_t>((x * 7 + y) & 0xFF), static_cast<std::uint8_t>(y * 3 + noise),
                        static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(x % 5 == 0 ? 128 : 255)};
        });
        // Both encodings below use this one image; painting it again would draw new noise and
        // change the expected bytes.
        const Bytes expected = qova::print::testing::reference_encode(image, shape.paper, true);
        EXPECT_EQ(encode(image, shape.paper), expected);
        // An interlaced file decodes to the same picture and so prints the same.
        auto interlaced = encode_receipt(png_of(image, Interlace::Adam7), shape.paper, Cut::Yes);
        ASSERT_TRUE(interlaced.has_value());
        EXPECT_EQ(*interlaced, expected);
    }
}

TEST(EncodeReceipt, UndecodablePicturesAreRefusedWithTheDecodersText) {
    const Bytes good = png_of(make_image(40, 40, [](auto, auto) { return BLACK; }));
    std::mt19937 random(1);
    Bytes noise(2000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    Bytes bad_crc = good;
    // Byte 30 lies in the header chunk's checksum, at bytes 29 to 32, so the header's own fields
    // stay intact.
    bad_crc[30] ^= 0xFF;
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00}},
        {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}},
        {"random bytes", noise},
        {"signature only", Bytes(good.begin(), good.begin() + 8)},
        {"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
        {"corrupt header", bad_crc},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        const auto out = encode_receipt(bytes, 80, Cut::Yes);
        ASSERT_FALSE(out.has_value());
        // Finding the prefix at position 0 means the text starts with it. The length check after
        // this makes sure that a reason follows.
        EXPECT_EQ(out.error().rfind("gambar struk tidak terbaca: ", 0), 0u) << out.error();
        EXPECT_GT(out.error().size(), std::string("gambar struk tidak terbaca: ").size());
    }
}

// A tiny file whose header claims another size: the decoder must refuse it before it
// allocates anything for the claimed picture.
Bytes with_claimed_size(Bytes png, std::uint32_t w, std::uint32_t h) {
    // Width sits at bytes 16 to 19 and height at 20 to 23, highest byte first: 20000 becomes 00 00
    // 4E 20.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    // The checksum has to match the new size, or the file would be refused as corrupt and the size
    // limit would go untested.
    std::uint32_t crc = 0xFFFFFFFF;  // CRC-32 of the IHDR type and data
    for (int i = 12; i < 29; ++i) {
        crc ^= png[i];
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when that bit was set.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFF;
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

TEST(EncodeReceipt, OversizedPicturesAreRefusedInsteadOfExhaustingMemory) {
    // The first case really has its 200000 rows, and widening one column to 576 would make 115.2
    // million. The others keep this one pixel file's data and change only the claimed size.
    const Bytes tiny = png_of(make_image(1, 1, [](auto, auto) { return WHITE; }));
    const std::pair<const char*, Bytes> cases[] = {
        {"115 million rows once widened", png_of(make_image(1, 200000, [](auto, auto) { return WHITE; }))},
        {"beyond the decoder's width", with_claimed_size(tiny, 20000, 1)},
        {"67 million pixels", with_claimed_size(tiny, 16000, 4200)},
        {"2^31 wide", with_claimed_size(tiny, 0x7FFFFFFF, 1)},
    };
    for (const auto& [what, png] : cases) {
        SCOPED_TRACE(what);
        const auto out = encode_receipt(png, 80, Cut::Yes);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().rfind("gambar struk tidak terbaca: ", 0), 0u);
    }
}

}  // namespace
