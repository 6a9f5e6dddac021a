/*
 * Checks how an updater tidies up on disk: removing old downloads, confirming a new program and
 * taking a failure note. Each test works in its own temporary folder, puts down the files an
 * update would leave, calls the platform functions and looks at what remains. The clean-up is
 * handed the current time, so the tests can age files by setting their write time and move on two
 * days without waiting.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/updater_io.hpp"
#include "temp_dir.hpp"

namespace {

using namespace qova;
namespace fs = std::filesystem;

TEST(UpdateFiles, OnlyTheUpdatersOwnDownloadsOlderThanADayAreRemoved) {
    test_support::TempDir temp;
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        std::string name;
        std::chrono::hours age;
        bool removed;
    };
    // The first three rows turn on age against the 24 hour limit; the other five are all old
    // enough, so only their names keep them.
    const Case cases[] = {
        {platform::update_download_name(1234567890), std::chrono::hours(25), true},
        {platform::update_download_name(42), std::chrono::hours(24 * 30), true},
        {platform::update_download_name(987), std::chrono::hours(2), false},  // maybe still installing
        {"QOVA-POS-setup-0.3.1.exe", std::chrono::hours(48), false},          // a download by hand
        {"QOVA-POS-setup-.exe", std::chrono::hours(48), false},
        {"QOVA-POS-setup-123.exe.txt", std::chrono::hours(48), false},
        {"qova-pos-setup-123.exe", std::chrono::hours(48), false},
        {"other-setup-123.exe", std::chrono::hours(48), false},
    };
    for (const auto& c : cases) {
        // The stream is a temporary and closes at the semicolon, so no later write can undo the
        // age set on the next line.
        std::ofstream(temp.path() / c.name) << "MZ";
        fs::last_write_time(temp.path() / c.name, now - c.age);
    }
    // A folder with the updater's naming is not a download.
    fs::create_directory(temp.path() / platform::update_download_name(7));

    EXPECT_EQ(platform::remove_old_update_downloads(temp.path(), now, std::chrono::hours(24)), 2);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(temp.path() / c.name), !c.removed) << c.name;
    // Two days on, the recent download is old too; the folder still is no download.
    EXPECT_EQ(platform::remove_old_update_downloads(temp.path(), now + std::chrono::hours(48), std::chrono::hours(24)),
              1);
    // This file was 2 hours old at first and counts as 50 hours old in the second call.
    EXPECT_FALSE(fs::exists(temp.path() / platform::update_download_name(987)));
    EXPECT_TRUE(fs::exists(temp.path() / platform::update_download_name(7)));
    EXPECT_EQ(platform::remove_old_update_downloads(temp.path() / "missing", now, std::chrono::hours(24)), 0);
}

TEST(UpdateFiles, TheNewProgramConfirmsByRemovingTheMarkerBesideIt) {
    test_support::TempDir temp;
    const auto program = temp.path() / "qova-pos.exe";
    const auto marker = platform::update_pending_marker(program);
    EXPECT_EQ(marker, temp.path() / "qova-pos.update-pending");
    EXPECT_FALSE(platform::confirm_update(program));
    // Opening the stream creates the file, which is what turns the same call from false to true.
    std::ofstream(marker) << "";
    EXPECT_TRUE(platform::confirm_update(program));
    EXPECT_FALSE(fs::exists(marker));
}

TEST(UpdateFiles, TheInstallersNoteIsReadOnce) {
    test_support::TempDir temp;
    const auto program = temp.path() / "qova-pos";
    EXPECT_FALSE(platform::take_update_failure_note(program));
    for (const auto& [word, fate] :
         {std::pair{"ended", platform::NewProgramFate::Ended}, std::pair{"silent", platform::NewProgramFate::Silent}}) {
        std::ofstream(temp.path() / "qova-pos.update-failed") << word;
        EXPECT_EQ(platform::take_update_failure_note(program), fate) << word;
        // The first call used the note up, so a second finds nothing even though the program path
        // is the same.
        EXPECT_FALSE(platform::take_update_failure_note(program));
    }
}

}  // namespace
