#include "common/diagnostic_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace {

using namespace qova;
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(DiagnosticLog, ALineCarriesLocalTimeOffsetVersionAndTextOnOneLine) {
    const auto line = log_file_line(std::chrono::system_clock::now(), "0.3.1", "pembaruan: a\nb\r\nc");
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4} \[0\.3\.1\] pembaruan: a b  c)")))
        << line;
}

TEST(DiagnosticLog, LinesReachTheFileAndItTurnsOverAtItsLimitKeepingOneOlderFile) {
    test_support::TempDir temp;
    const auto path = temp.path() / "state" / "qova-pos.log";
    auto older = path;
    older += ".1";
    constexpr std::uintmax_t limit = 2000;
    open_log_file(path, "9.8.7", limit);
    // Each line is about 80 bytes: 120 of them fill the file about five times over.
    for (int i = 0; i < 120; ++i) diagnostic("baris " + std::to_string(i) + std::string(40, 'x'));
    flush_log_file(std::chrono::seconds(10));

    const auto current = lines_of(path);
    const auto previous = lines_of(older);
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(previous.empty());
    EXPECT_LE(fs::file_size(path), limit);
    EXPECT_LE(fs::file_size(older), limit);
    EXPECT_NE(current.back().find("[9.8.7] baris 119x"), std::string::npos) << current.back();
    // The two files hold the newest lines in order; the oldest went with the older .1.
    std::vector<std::string> kept(previous);
    kept.insert(kept.end(), current.begin(), current.end());
    const int first = 120 - static_cast<int>(kept.size());
    EXPECT_GT(first, 0);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_NE(kept[i].find("] baris " + std::to_string(first + static_cast<int>(i)) + "x"), std::string::npos)
            << kept[i];
    }
    EXPECT_FALSE(fs::exists(temp.path() / "state" / "qova-pos.log.2"));
}

TEST(DiagnosticLog, AFolderThatCannotBeWrittenCostsOnlyTheLog) {
    test_support::TempDir temp;
    // A file where the log's folder should be: no folder can be made there, whoever runs.
    std::ofstream(temp.path() / "blocked") << "x";
    const auto path = temp.path() / "blocked" / "qova-pos.log";
    open_log_file(path, "9.8.7");
    diagnostic("pembaruan: tetap sampai di aliran galat");
    log_note("mulai");
    flush_log_file(std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists(path));
    // The log is back as soon as it can be written again.
    const auto next = temp.path() / "writable" / "qova-pos.log";
    open_log_file(next, "9.8.7");
    log_note("mulai lagi");
    flush_log_file(std::chrono::seconds(10));
    const auto lines = lines_of(next);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] mulai lagi"), std::string::npos);
}

}  // namespace
