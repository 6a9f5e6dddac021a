#include "platform/system_random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using qova::platform::fill_system_random;

// A generator that filled only part of a large request (a short read, a length cut to
// 32 bits) leaves the rest as it was; zeros there, and in 1 MiB every byte value
// appears.
TEST(SystemRandom, FillsEveryByteOfLargeAndSmallRequests) {
    std::vector<std::uint8_t> large((1u << 20) + 3, 0);
    fill_system_random(large);
    std::array<bool, 256> seen{};
    for (const auto byte : large) seen[byte] = true;
    for (std::size_t value = 0; value < seen.size(); ++value) EXPECT_TRUE(seen[value]) << value;
    const std::vector<std::uint8_t> zeros(64, 0);
    EXPECT_FALSE(std::equal(zeros.begin(), zeros.end(), large.end() - 64));

    std::array<std::uint8_t, 32> first{}, second{};
    fill_system_random(first);
    fill_system_random(second);
    EXPECT_NE(first, second);
    fill_system_random({});
}

}  // namespace
