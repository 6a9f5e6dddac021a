/*
 * Forks a child that saves over the target in a loop, kills it with SIGKILL after a short delay
 * and reaps it, once for each round that check_saves_killed_midway runs.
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
using test_support::FileReplaceTest;

TEST_F(FileReplaceTest, SavesKilledMidwayLeaveAtMostOneTemporaryFileAndTheNextSaveOrSweepRemovesIt) {
    check_saves_killed_midway(40, [this](int round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < 100000; ++i) {
                (void)platform::replace_file_contents(target,
                                                      i % 2 ? test_support::old_content : test_support::new_content);
            }
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 250 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // False if the child got through its loop and left by _exit, so a kill that comes too late
        // fails the round.
        ASSERT_TRUE(WIFSIGNALED(status));
    });
}

}  // namespace
