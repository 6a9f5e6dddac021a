/*
 * Starts this same test executable as a child that saves in a loop, and terminates it partway
 * through, once per round. The target's path and the name of an event reach the child in
 * environment variables. The child sets the event after its first save, and the parent waits for
 * that before it starts the short delay to the kill.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "file_replace_fixture.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/file_replace.hpp"

namespace {

using namespace qova;
using platform::replace_file_contents;
using test_support::FileReplaceTest;

constexpr const wchar_t* TARGET_VARIABLE = L"QOVA_SAVE_LOOP_TARGET";
constexpr const wchar_t* STARTED_VARIABLE = L"QOVA_SAVE_LOOP_STARTED";

// The child's side of the test below: saves until it is killed. Skipped when run alone.
TEST(FileReplaceChild, SavesUntilKilled) {
    wchar_t target[MAX_PATH * 2];
    wchar_t started[64];
    if (::GetEnvironmentVariableW(TARGET_VARIABLE, target, MAX_PATH * 2) == 0 ||
        ::GetEnvironmentVariableW(STARTED_VARIABLE, started, 64) == 0) {
        GTEST_SKIP() << "only run as the child of SavesKilledMidway...";
    }
    const HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, started);
    ASSERT_NE(event, nullptr);
    for (int i = 0;; ++i) {
        (void)replace_file_contents(target, i % 2 ? test_support::old_content : test_support::new_content);
        if (i == 0) ::SetEvent(event);
    }
}

// Owns a handle for the length of the test.
struct Handle {
    HANDLE value = nullptr;
    ~Handle() {
        if (value != nullptr) ::CloseHandle(value);
    }
};

TEST_F(FileReplaceTest, SavesKilledMidwayLeaveAtMostOneTemporaryFileAndTheNextSaveOrSweepRemovesIt) {
    const auto self = platform::running_executable();
    ASSERT_TRUE(self) << self.error();
    // The process id keeps test runs side by side from sharing an event.
    const std::wstring event_name = L"qova-save-loop-" + std::to_wstring(::GetCurrentProcessId());
    // Manual reset: the event stays set until ResetEvent, which each round calls before starting
    // its child, so one round's signal cannot pass for the next one's.
    Handle started{::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str())};
    ASSERT_NE(started.value, nullptr);
    ::SetEnvironmentVariableW(TARGET_VARIABLE, target.c_str());
    ::SetEnvironmentVariableW(STARTED_VARIABLE, event_name.c_str());

    check_saves_killed_midway(20, [&](int round) {
        ::ResetEvent(started.value);
        // CreateProcessW may write to its command line, so this has to be a mutable string. The
        // quotes keep a path with spaces in one piece.
        std::wstring command = L"\"" + self->wstring() + L"\" --gtest_filter=FileReplaceChild.SavesUntilKilled";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                     nullptr, &startup, &child));
        Handle process{child.hProcess};
        Handle thread{child.hThread};
        ASSERT_EQ(::WaitForSingleObject(started.value, 30000), WAIT_OBJECT_0) << "round " << round;
        ::Sleep(static_cast<DWORD>(round % 7));
        ASSERT_TRUE(::TerminateProcess(process.value, 9));
        // TerminateProcess only asks for the end, so the round waits until the process is really
        // gone.
        ASSERT_EQ(::WaitForSingleObject(process.value, 30000), WAIT_OBJECT_0);
    });
    ::SetEnvironmentVariableW(TARGET_VARIABLE, nullptr);
}

}  // namespace
