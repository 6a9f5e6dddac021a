#include "print/test_page/test_page.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>

#include "print/escpos/png_rows.hpp"

namespace {

using namespace qova;
using namespace qova::print;

std::string sha256_hex(const Bytes& bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

// The page must encode to the same stream in every edition and build. The version is
// fixed here so that a release does not change the page's bytes.
TEST(TestPage, StableStreamForEachPaper) {
    struct Case {
        PrinterConfig config;
        std::uint32_t width;
        const char* sha256;
    };
    const Case cases[] = {
        {{PrinterKind::Serial, "/dev/ttyUSB0", 58, 1, true, false, false, 19200},
         384,
         "96fe54af33f6fa60f70c895e9027e2e759aa2fb0b8217331ef92b009af37ec53"},
        {{PrinterKind::Network, "192.168.1.50", 80, 1, false, false, false, std::nullopt},
         576,
         "eef417ab52ac3e8186f98f4dca905bc6f41711d64b569dd1be7dfac0ce5100cb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const auto png = test_page_png(c.config, "0.0.0-uji");
        ASSERT_TRUE(png.has_value()) << png.error();
        auto rows = PngRowReader::open(*png);
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->width(), c.width);  // drawn at the paper's width: nothing is scaled
        const auto job = test_page_job(c.config, "0.0.0-uji");
        ASSERT_TRUE(job.has_value()) << job.error();
        EXPECT_EQ(*job, *encode_receipt(*png, c.config.paper_mm, c.config.cut ? Cut::Yes : Cut::No));
        EXPECT_EQ(sha256_hex(*job), c.sha256);
    }
}

}  // namespace
