/*
 * Feeds a recovery budget a list of crash times and checks, event by event, whether the page may
 * come back by itself. A case's events share one budget, so they form one history and stand in
 * time order. The times are passed in, so a sixty-second window is tested without waiting.
 */
#include "shell/engine_recovery.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using qova::shell::RecoveryBudget;

struct BudgetCase {
    const char* name;
    // Seconds after the start at which the engine goes, and whether the shell may bring
    // the page back by itself each time.
    std::vector<std::pair<int, bool>> events;
};

TEST(RecoveryBudget, ThreeRecoveriesInAnySixtySeconds) {
    // A recovery exactly 60 s old no longer counts: after recoveries at 0, 10 and 20 s, 59 s is
    // refused and 60 s granted.
    const BudgetCase cases[] = {
        {"a crash loop is stopped after three", {{0, true}, {1, true}, {2, true}, {3, false}, {4, false}}},
        {"the oldest recovery leaves the window at 60 s", {{0, true}, {10, true}, {20, true}, {59, false}, {60, true}}},
        {"a refused recovery is not counted", {{0, true}, {1, true}, {2, true}, {30, false}, {61, true}, {62, true}}},
        {"crashes spread over the day are all recovered",
         {{0, true}, {100, true}, {200, true}, {300, true}, {400, true}}},
        {"three at the same instant, then a fourth", {{5, true}, {5, true}, {5, true}, {5, false}, {65, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryBudget budget;
        const auto start = std::chrono::steady_clock::time_point(1000h);
        for (const auto& [second, allowed] : c.events) {
            SCOPED_TRACE(second);
            EXPECT_EQ(budget.take(start + std::chrono::seconds(second)), allowed);
        }
    }
}

}  // namespace
