#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "platform/file_replace.hpp"
#include "temp_dir.hpp"

namespace qova::test_support {

// The two contents a saving process alternates between in the kill tests: large enough
// that most of each save happens between creating its temporary file and renaming it.
inline const std::string old_content(1 << 20, 'o');
inline const std::string new_content(1 << 20, 'n');

// A folder holding the file the tests save, printer.json.
class FileReplaceTest : public ::testing::Test {
protected:
    using path = std::filesystem::path;

    TempDir temp;
    const path& dir = temp.path();
    const path target = dir / "printer.json";

    static void write(const path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    static std::string read(const path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Everything in the folder but the saved file itself.
    std::set<std::string> others() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path() != target) names.insert(entry.path().filename().string());
        }
        return names;
    }

    // `kill_a_saving_process(round)` starts a process that saves `target` over and over,
    // alternating the two contents, and kills it at some point of a save. After each
    // kill the file holds one whole content and at most one temporary is left, which
    // the next save (or, every other round, the start-up sweep) removes.
    void check_saves_killed_midway(int rounds, const std::function<void(int round)>& kill_a_saving_process) {
        ASSERT_TRUE(platform::replace_file_contents(target, old_content));
        int interrupted = 0;
        for (int round = 0; round < rounds; ++round) {
            kill_a_saving_process(round);
            if (::testing::Test::HasFatalFailure()) return;

            const std::string content = read(target);
            EXPECT_TRUE(content == old_content || content == new_content) << "round " << round;
            const auto left = others();
            ASSERT_LE(left.size(), 1u) << "round " << round << ": " << *left.begin();
            interrupted += static_cast<int>(left.size());
            if (round % 2 == 0) {
                platform::remove_interrupted_saves(dir);
                EXPECT_TRUE(others().empty()) << "round " << round;
            }
        }
        EXPECT_GT(interrupted, 0) << "no kill landed inside a save";

        ASSERT_TRUE(platform::replace_file_contents(target, new_content));
        EXPECT_TRUE(others().empty());
        EXPECT_EQ(read(target), new_content);
    }
};

}  // namespace qova::test_support
