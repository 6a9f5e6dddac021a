/*
 * Runs 40 rounds in which a forked child saves two large contents in turn until it is killed.
 * After each round the parent checks that the target holds one whole content and that at most one
 * other file is left, which either the sweep or a later save has to remove.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "file_replace_fixture.hpp"
#include "platform/file_replace.hpp"

namespace {

using namespace qova;
using platform::remove_interrupted_saves;
using platform::replace_file_contents;
using test_support::FileReplaceTest;

TEST_F(FileReplaceTest, SavesKilledMidwayLeaveAtMostOneTemporaryFileAndTheNextSaveOrSweepRemovesIt) {
    // Large enough that most of each save happens between creating its temporary file
    // and renaming it.
    const std::string old_content(1 << 20, 'o');
    const std::string new_content(1 << 20, 'n');
    ASSERT_TRUE(replace_file_contents(target, old_content));
    int interrupted = 0;
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < 100000; ++i) (void)replace_file_contents(target, i % 2 ? old_content : new_content);
            ::_exit(0);
        }
        // The wait grows from 300 microseconds in round 0 to 300 + 250 * 39 = 10050 in round 39,
        // so the kills fall at different points of a save.
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 250 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string content = read(target);
        EXPECT_TRUE(content == old_content || content == new_content) << "round " << round;
        const auto left = others();
        // The message is evaluated only on failure, so begin() is not dereferenced on an empty
        // set.
        ASSERT_LE(left.size(), 1u) << "round " << round << ": " << *left.begin();
        interrupted += static_cast<int>(left.size());
        // Every other round the start-up sweep clears up; otherwise the next child's
        // first save must.
        if (round % 2 == 0) {
            remove_interrupted_saves(dir);
            EXPECT_TRUE(others().empty()) << "round " << round;
        }
    }
    EXPECT_GT(interrupted, 0) << "no kill landed inside a save";

    // Round 39 is odd and skips the sweep, so a leftover from it is this save's to remove.
    ASSERT_TRUE(replace_file_contents(target, new_content));
    EXPECT_TRUE(others().empty());
    EXPECT_EQ(read(target), new_content);
}

}  // namespace
