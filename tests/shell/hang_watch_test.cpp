/*
 * Walks a hang watch through its states with made-up times: a report of a hang, the question after
 * ten seconds, then an answer, a reload or a withdrawal. The watch does nothing by itself; the
 * caller polls `check()`, at the latest at the time `next_check()` names, and carries out the
 * action it returns. No time there means nothing is pending.
 */
#include "shell/hang_watch.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using qova::shell::HangWatch;
using Action = HangWatch::Action;
using Answer = HangWatch::Answer;

const auto T0 = std::chrono::steady_clock::time_point(1000h);

TEST(HangWatch, AsksAfterTenSecondsWithoutAnswer) {
    HangWatch watch;
    EXPECT_EQ(watch.check(T0), Action::None);
    watch.unresponsive(T0);
    EXPECT_EQ(watch.next_check(), T0 + 10s);
    EXPECT_EQ(watch.check(T0 + 9s), Action::None);
    // Said again while still hung: the ten seconds still count from the first report.
    watch.unresponsive(T0 + 5s);
    EXPECT_EQ(watch.check(T0 + 10s), Action::Ask);
    EXPECT_TRUE(watch.asking());
    // One question at a time, however long it stays up.
    EXPECT_EQ(watch.check(T0 + 100s), Action::None);
    EXPECT_EQ(watch.next_check(), std::nullopt);
}

TEST(HangWatch, APageThatAnswersInTimeIsNeverAskedAbout) {
    HangWatch watch;
    watch.unresponsive(T0);
    // No question is up yet, so there is nothing to withdraw and the result is None rather than
    // Withdraw.
    EXPECT_EQ(watch.responsive(), Action::None);
    EXPECT_EQ(watch.check(T0 + 10s), Action::None);
    EXPECT_EQ(watch.next_check(), std::nullopt);
    // A new hang counts its ten seconds afresh.
    watch.unresponsive(T0 + 20s);
    EXPECT_EQ(watch.check(T0 + 29s), Action::None);
    EXPECT_EQ(watch.check(T0 + 30s), Action::Ask);
}

TEST(HangWatch, ReloadEndsTheHang) {
    HangWatch watch;
    watch.unresponsive(T0);
    ASSERT_EQ(watch.check(T0 + 10s), Action::Ask);
    EXPECT_EQ(watch.answered(watch.question(), Answer::Reload, T0 + 12s), Action::Reload);
    EXPECT_FALSE(watch.asking());
    EXPECT_EQ(watch.next_check(), std::nullopt);
    EXPECT_EQ(watch.check(T0 + 100s), Action::None);
}

TEST(HangWatch, WaitAsksAgainAfterThirtySecondsMore) {
    HangWatch watch;
    watch.unresponsive(T0);
    ASSERT_EQ(watch.check(T0 + 10s), Action::Ask);
    // Kept so that it can be replayed below, after a second question has replaced this one.
    const auto first = watch.question();
    EXPECT_EQ(watch.answered(first, Answer::Wait, T0 + 15s), Action::None);
    // The thirty seconds run from the answer, not from the question: 15 + 30 = 45, although the
    // question went up at 10 s.
    EXPECT_EQ(watch.next_check(), T0 + 45s);
    EXPECT_EQ(watch.check(T0 + 44s), Action::None);
    EXPECT_EQ(watch.check(T0 + 45s), Action::Ask);
    EXPECT_NE(watch.question(), first);
    // A late answer to the first question means nothing now.
    EXPECT_EQ(watch.answered(first, Answer::Reload, T0 + 46s), Action::None);
    EXPECT_TRUE(watch.asking());
}

TEST(HangWatch, TheQuestionGoesWhenThePageAnswersOrGoes) {
    for (const bool page_gone : {false, true}) {
        SCOPED_TRACE(page_gone);
        HangWatch watch;
        watch.unresponsive(T0);
        ASSERT_EQ(watch.check(T0 + 10s), Action::Ask);
        const auto question = watch.question();
        EXPECT_EQ(page_gone ? watch.page_gone() : watch.responsive(), Action::Withdraw);
        EXPECT_FALSE(watch.asking());
        // The withdrawn dialog's own ending is no answer.
        EXPECT_EQ(watch.answered(question, Answer::Reload, T0 + 11s), Action::None);
        // The hang is already over, so a further sign of life has no second dialog to withdraw.
        EXPECT_EQ(watch.responsive(), Action::None);
        EXPECT_EQ(watch.check(T0 + 60s), Action::None);
    }
}

}  // namespace
