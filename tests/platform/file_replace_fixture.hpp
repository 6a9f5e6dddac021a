/*
 * Gives tests of file saving a temporary folder, raw read and write helpers that bypass the code
 * under test, and a listing that exposes files left beside the target.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "temp_dir.hpp"

namespace qova::test_support {

// A folder holding the file the tests save, printer.json.
class FileReplaceTest : public ::testing::Test {
protected:
    using path = std::filesystem::path;

    TempDir temp;
    // `temp` must stay declared before `dir`, and `dir` before `target`, since each is initialised
    // from the one above.
    const path& dir = temp.path();
    const path target = dir / "printer.json";

    static void write(const path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    static std::string read(const path& file) {
        // A file that cannot be opened reads as an empty string, just like an empty file.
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
};

}  // namespace qova::test_support
