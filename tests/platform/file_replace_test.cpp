#include "platform/file_replace.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "temp_dir.hpp"

namespace {

using namespace qova;
using platform::remove_interrupted_saves;
using platform::replace_file_contents;
namespace fs = std::filesystem;

class FileReplaceTest : public ::testing::Test {
protected:
    test_support::TempDir temp;
    const fs::path& dir = temp.path();
    const fs::path target = dir / "printer.json";

    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Everything in the folder but the saved file itself.
    std::set<std::string> others() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path() != target) names.insert(entry.path().filename().string());
        }
        return names;
    }
};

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
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 250 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string content = read(target);
        EXPECT_TRUE(content == old_content || content == new_content) << "round " << round;
        const auto left = others();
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

    ASSERT_TRUE(replace_file_contents(target, new_content));
    EXPECT_TRUE(others().empty());
    EXPECT_EQ(read(target), new_content);
}

TEST_F(FileReplaceTest, ASaveRemovesItsOwnLeftoversAndTheSweepRemovesEveryFilesLeftovers) {
    write(target, "old");
    write(dir / ".printer.json.qova-tmp-a1B2c3", "half");
    write(dir / ".printer.json.qova-tmp-ZZZZZZ", "half");
    // Could be the temporary file of a save of another file still in progress.
    write(dir / ".pin-accounts.json.qova-tmp-a1B2c3", "half");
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
    fs::create_directories(dir / ".printer.json.qova-tmp-dir123" / "inside");
    // Symbolic links named like leftovers, to a file and to a folder outside the swept one.
    fs::create_directories(dir / "keep");
    write(dir / "keep" / "precious.json", "precious");
    fs::create_symlink(dir / "keep" / "precious.json", dir / ".printer.json.qova-tmp-lnk123");
    fs::create_directory_symlink(dir / "keep", dir / ".printer.json.qova-tmp-lnkdir");
    fs::create_symlink(dir / "gone", dir / ".printer.json.qova-tmp-dangle");
    const auto before = others();

    ASSERT_TRUE(replace_file_contents(target, "new"));
    remove_interrupted_saves(dir);

    EXPECT_EQ(others(), before);
    for (const auto& name : look_alikes) EXPECT_EQ(read(dir / name), name);
    EXPECT_TRUE(fs::exists(dir / ".printer.json.qova-tmp-dir123" / "inside"));
    EXPECT_EQ(read(dir / "keep" / "precious.json"), "precious");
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
        saving = false;
        other.join();

        const std::string content = read(target);
        EXPECT_TRUE(content == first || content == second);
        EXPECT_TRUE(others().empty());
    }
}

}  // namespace
