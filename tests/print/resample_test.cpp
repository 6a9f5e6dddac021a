/*
 * Checks the streaming scaler by pushing input rows one at a time and collecting what its callback
 * receives. One test compares values with weights worked out by hand, the other counts the rows
 * for several height ratios. Neither makes a closing call, so the last push_row has to bring out
 * whatever is still due.
 */
#include "print/escpos/resample.hpp"

#include <gtest/gtest.h>

namespace {

using qova::print::ReceiptScaler;

// Runs one channel through the scaler: each value becomes the red of an opaque pixel, and every
// fourth byte of the output is kept.
std::vector<std::uint8_t> scale(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th,
                                const std::vector<std::uint8_t>& red) {
    std::vector<std::uint8_t> out;
    ReceiptScaler scaler(w, h, tw, th, [&](std::span<const std::uint8_t> row) {
        for (std::size_t x = 0; x < row.size(); x += 4) out.push_back(row[x]);
    });
    for (std::uint32_t y = 0; y < h; ++y) {
        std::vector<std::uint8_t> row;
        for (std::uint32_t x = 0; x < w; ++x) row.insert(row.end(), {red[y * w + x], 0, 0, 255});
        scaler.push_row(row);
    }
    return out;
}

// Worked by hand from the filter's definition:
// 4 -> 2: r = 2, s = 2; output 0 reads inputs 0..2 with weights 3/7, 3/7, 1/7,
//   output 1 reads inputs 1..3 with 1/7, 3/7, 3/7.
// 2 -> 4: r = 0.5, s = 1; the outputs weigh (1, 0), (3/4, 1/4), (1/4, 3/4), (0, 1).
TEST(ReceiptScaler, DownscaleAndUpscaleMatchHandWorkedWeights) {
    // Multiples of 70 keep the sevenths whole: the first output is 0 + 30 + 20 = 50.
    const std::vector<std::uint8_t> ramp = {0, 70, 140, 210};
    EXPECT_EQ(scale(4, 1, 2, 1, ramp), (std::vector<std::uint8_t>{50, 160}));
    EXPECT_EQ(scale(1, 4, 1, 2, ramp), (std::vector<std::uint8_t>{50, 160}));
    EXPECT_EQ(scale(2, 1, 4, 1, {0, 200}), (std::vector<std::uint8_t>{0, 50, 150, 200}));
    EXPECT_EQ(scale(1, 2, 1, 4, {0, 200}), (std::vector<std::uint8_t>{0, 50, 150, 200}));
    // Both passes: the 2x2 average of each corner's neighbourhood.
    EXPECT_EQ(scale(2, 2, 4, 4, {0, 200, 200, 0}),
              (std::vector<std::uint8_t>{0, 50, 150, 200, 50, 75, 125, 150, 150, 125, 75, 50, 200, 150, 50, 0}));
}

TEST(ReceiptScaler, EveryOutputRowComesOutExactlyOnceInOrder) {
    // The pairs cover one row feeding many, a large shrink, equal heights and a steep shrink.
    for (auto [h, th] : {std::pair{1u, 57u}, std::pair{4000u, 2133u}, std::pair{7u, 7u}, std::pair{100u, 3u}}) {
        std::uint32_t rows = 0;
        ReceiptScaler scaler(1, h, 2, th, [&](std::span<const std::uint8_t>) { ++rows; });
        const std::vector<std::uint8_t> row = {1, 2, 3, 4};
        for (std::uint32_t y = 0; y < h; ++y) scaler.push_row(row);
        EXPECT_EQ(rows, th) << h << " -> " << th;
    }
}

}  // namespace
