/*
 * Checks which files a save and a sweep remove beside the target, first on files planted by hand
 * and then with real saves running at once. A save clears the leftovers of its own target, the
 * sweep also those of other targets, and both leave alone whatever only resembles a leftover. The
 * last test runs saves against each other and against a sweep, and requires every save to succeed.
 */
#include "platform/file_replace.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "file_replace_fixture.hpp"

namespace {

using namespace qova;
using platform::remove_interrupted_saves;
using platform::replace_file_contents;
using test_support::FileReplaceTest;
namespace fs = std::filesystem;

TEST_F(FileReplaceTest, ASaveRemovesItsOwnLeftoversAndTheSweepRemovesEveryFilesLeftovers) {
    write(target, "old");
    write(dir / ".printer.json.qova-tmp-a1B2c3", "half");
    write(dir / ".printer.json.qova-tmp-ZZZZZZ", "half");
    // Could be the temporary file of a save of another file still in progress.
    write(dir / ".pin-accounts.json.qova-tmp-a1B2c3", "half");
    // The file being saved here is .window-state.json, with a dot of its own, so its temporary
    // name begins with two.
    write(dir / "..window-state.json.qova-tmp-000000", "half");

    ASSERT_TRUE(replace_file_contents(target, "new"));
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(others(),
              (std::set<std::string>{".pin-accounts.json.qova-tmp-a1B2c3", "..window-state.json.qova-tmp-000000"}));

    remove_interrupted_saves(dir);
    EXPECT_TRUE(others().empty());
    EXPECT_EQ(read(target), "new");
    remove_interrupted_saves(dir / "missing");  // nothing to do, nothing thrown
}

TEST_F(FileReplaceTest, FilesThatOnlyLookLikeLeftoversAreKept) {
    const std::set<std::string> look_alikes = {
        "printer.json.tmp-abc123",  // a bare .tmp suffix: anyone's
        "printer.json.bak",
        "printer.json.qova-tmp-abc123",    // not hidden
        ".printer.json.qova-tmp-abc12",    // too short
        ".printer.json.qova-tmp-abc1234",  // too long
        ".printer.json.qova-tmp-abc_12",   // not what mkostemp draws from
        ".printer.json.qova-tmp-abc123~",  // an editor's backup
        ".qova-tmp-abc123",                // no file name
    };
    for (const auto& name : look_alikes) write(dir / name, name);
    // The suffix dir123 has the right six characters, so it is being a folder that sets this apart
    // from a leftover.
    fs::create_directories(dir / ".printer.json.qova-tmp-dir123" / "inside");
    // Symbolic links named like leftovers, to a file and to a folder outside the swept one.
    fs::create_directories(dir / "keep");
    write(dir / "keep" / "precious.json", "precious");
    using test_support::LinkTo;
    // These suffixes are well formed too, so being a link is what must protect them. Nothing named
    // gone exists, which makes the third link a dangling one.
    const struct {
        fs::path target;
        const char* name;
        LinkTo kind;
    } links[] = {
        {dir / "keep" / "precious.json", ".printer.json.qova-tmp-lnk123", LinkTo::File},
        {dir / "keep", ".printer.json.qova-tmp-lnkdir", LinkTo::Folder},
        {dir / "gone", ".printer.json.qova-tmp-dangle", LinkTo::File},
    };
    for (const auto& link : links) {
        const auto made = test_support::create_symlink(link.target, dir / link.name, link.kind);
        ASSERT_TRUE(made) << link.name << ": " << made.error();
    }
    // Taken once everything is planted, so anything the save or the sweep removes or leaves behind
    // shows as a difference.
    const auto before = others();

    ASSERT_TRUE(replace_file_contents(target, "new"));
    remove_interrupted_saves(dir);

    EXPECT_EQ(others(), before);
    for (const auto& name : look_alikes) EXPECT_EQ(read(dir / name), name);
    EXPECT_TRUE(fs::exists(dir / ".printer.json.qova-tmp-dir123" / "inside"));
    EXPECT_EQ(read(dir / "keep" / "precious.json"), "precious");
    // The one entry is precious.json: nothing was removed or added through the link to the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "keep"), fs::directory_iterator()), 1);
}

TEST_F(FileReplaceTest, ConcurrentSavesAndSweepsNeverTakeAnotherSavesTemporaryFile) {
    // Large enough that each save spends a while with its temporary file in place.
    const std::string first(64 << 10, 'a');
    const std::string second(64 << 10, 'b');
    for (const bool other_is_a_save : {true, false}) {
        SCOPED_TRACE(other_is_a_save ? "two threads saving" : "one thread saving, one sweeping");
        std::atomic<bool> saving = true;
        const auto save_many = [&](const std::string& content) {
            for (int i = 0; i < 150; ++i) {
                if (auto saved = replace_file_contents(target, content); !saved) ADD_FAILURE() << saved.error();
            }
        };
        std::thread other([&] {
            if (other_is_a_save) return save_many(second);
            while (saving) remove_interrupted_saves(dir);
        });
        save_many(first);
        // Has to come before join, since the sweeping thread loops until it sees this.
        saving = false;
        other.join();

        // Either thread may save last, so both contents are accepted, but not a mix of the two.
        const std::string content = read(target);
        EXPECT_TRUE(content == first || content == second);
        EXPECT_TRUE(others().empty());
    }
}

}  // namespace
