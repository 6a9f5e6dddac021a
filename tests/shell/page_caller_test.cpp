#include "shell/page_caller.hpp"

#include <gtest/gtest.h>

namespace {

struct CallerCase {
    const char* origin;
    bool local_page;
};

// Only the exact asset origin is the embedded pages'; nothing that merely resembles it.
TEST(PageCaller, OnlyTheAssetOriginCountsAsTheEmbeddedPages) {
    const CallerCase cases[] = {
        {"qova://app", true},     {"QOVA://app", true},
        {"qova://APP", false},  // a non-special scheme keeps its host's letter case
        {"qova://app:80", false}, {"qova://apps", false},
        {"qova://other", false},  {"qova:app", false},
        {"https://app", false},   {"http://127.0.0.1:47810", false},
        {"null", false},          {"", false},
    };
    for (const auto& c : cases) {
        const auto caller = qova::shell::caller_of("main", c.origin);
        EXPECT_EQ(caller.local_page, c.local_page) << c.origin;
        EXPECT_EQ(caller.origin, c.origin);
        EXPECT_EQ(caller.window_label, "main");
    }
}

}  // namespace
