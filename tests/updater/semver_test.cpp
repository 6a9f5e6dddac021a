/*
 * Checks that versions parse and order as expected, first along a rising chain of neighbours, then
 * on malformed texts that the parser must refuse.
 */
#include "updater/semver.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qova::updater;

TEST(SemVer, PrecedenceFollowsTheSpecification) {
    // Each is lower than the next (SemVer 11.4's example, plus releases around it).
    const char* ordered[] = {"0.3.0",      "0.3.1-alpha",  "0.3.1-alpha.1", "0.3.1-alpha.beta",
                             "0.3.1-beta", "0.3.1-beta.2", "0.3.1-beta.11", "0.3.1-rc.1",
                             "0.3.1",      "0.3.2",        "0.10.0",        "1.0.0"};
    // Twelve versions give eleven neighbouring pairs. The pairs beta.2 < beta.11 and 0.3.2 <
    // 0.10.0 would fail if numbers were compared as text.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
        EXPECT_EQ(compare(*parse_version(ordered[i]), *parse_version(ordered[i + 1])), std::strong_ordering::less);
    }
    // A leading v and the build metadata take no part in the ordering.
    EXPECT_EQ(compare(*parse_version("v0.3.1+build.7"), *parse_version("0.3.1")), std::strong_ordering::equal);
    EXPECT_EQ(parse_version("vv1.2.3")->text(), "1.2.3");
}

TEST(SemVer, MalformedVersionsAreRefused) {
    for (const char* bad :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b"}) {
        EXPECT_FALSE(parse_version(bad).has_value()) << bad;
    }
}

}  // namespace
