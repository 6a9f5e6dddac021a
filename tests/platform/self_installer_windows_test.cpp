/*
 * Drives the self-installer through its two callbacks, which Installing replaces with a counter
 * and flags so that the test process lives on. In the first test a fake installer records its path
 * and argument, which are read back and compared. The others check what happens when nothing can
 * start, and that quoted arguments survive being split again.
 */
#include <windows.h>
// Needs the types windows.h declares.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/updater_io.hpp"
#include "platform/windows/command_line.hpp"
#include "temp_dir.hpp"

namespace {

using namespace qova;
namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> installers_in_temp() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        if (entry.path().filename().wstring().starts_with(L"QOVA-POS-setup-")) found.push_back(entry.path());
    }
    return found;
}

struct Installing {
    int stepped_aside = 0;
    bool ended = false;
    bool refuse = false;
    // Declared last because its callbacks use the members above. They capture this, so the object
    // must stay where it is: after a move they would still point at the old one.
    std::unique_ptr<platform::SelfInstaller> installer = platform::make_self_installer(
        "C:\\unused\\qova-pos.exe", {},
        [this](const std::function<Status()>& start) -> Status {
            // Counted before the refusal, so a refused request counts as well.
            ++stepped_aside;
            if (refuse) return fail("still the running instance");
            return start();
        },
        [this] { ended = true; });
};

// The verified installer is written to a fresh file and started in its update mode once
// this program has stepped aside; then this program ends.
TEST(SelfInstallerWindows, StartsTheWrittenInstallerInUpdateModeAndEnds) {
    test_support::TempDir temp;
    const fs::path record = temp.path() / "record.txt";
    // A process started from here inherits the variable, which is how the path reaches the fake
    // installer.
    ASSERT_EQ(_wputenv_s(L"QOVA_FAKE_INSTALLER_RECORD", record.c_str()), 0);
    const auto installer = read_bytes(FAKE_INSTALLER);
    ASSERT_FALSE(installer.empty());

    Installing installing;
    const auto result = installing.installer->install(installer);
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_EQ(installing.stepped_aside, 1);
    EXPECT_TRUE(installing.ended);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The installer is a process of its own, so install can return before the record exists. After
    // 20 seconds the wait gives up and the first getline below fails.
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream lines(record);
    std::string started_from, argument, extra;
    ASSERT_TRUE(std::getline(lines, started_from)) << "the installer did not run";
    EXPECT_TRUE(std::getline(lines, argument));
    EXPECT_EQ(argument, "/UPDATE");
    EXPECT_FALSE(std::getline(lines, extra));
    const fs::path written = fs::u8path(started_from);
    EXPECT_TRUE(written.filename().wstring().starts_with(L"QOVA-POS-setup-")) << started_from;
    EXPECT_EQ(read_bytes(written), installer);
    fs::remove(written);
}

TEST(SelfInstallerWindows, WhatCannotStartIsReportedAndLeavesNothingBehind) {
    // The temporary folder may already hold installers, so the check is for a difference and not
    // for an empty list.
    const auto before = installers_in_temp();
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "the running instance does not step aside" : "not a program");
        Installing installing;
        installing.refuse = refuse;
        // Begins like an executable but holds no program, so in the first pass the start itself
        // fails. In the second the callback refuses and start is not called.
        const std::vector<std::uint8_t> not_a_program{'M', 'Z', 0, 1, 2, 3};
        const auto result = installing.installer->install(not_a_program);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().step, platform::InstallStep::Start);
        EXPECT_FALSE(result.error().detail.empty());
        EXPECT_FALSE(installing.ended);
        EXPECT_EQ(installers_in_temp(), before);
    }
}

// Whatever an argument holds, the program started receives it unchanged.
TEST(SelfInstallerWindows, QuotedArgumentsSplitBackUnchanged) {
    const std::vector<std::wstring> args{
        L"",          L"plain",     L"two words",   L"tab\there",         L"say \"hi\"",
        L"C:\\dir\\", L"C:\\a b\\", L"back\\\\\"q", L"\\\\server\\share", L"Toko \u00dcmit"};
    // CommandLineToArgvW takes the first token as the program's name, so the arguments come back
    // one place later: 10 of them give a count of 11.
    std::wstring line = L"program.exe";
    for (const auto& arg : args) line += L" " + platform::windows_backend::quote_argument(arg);
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(split[i + 1], args[i]) << i;
    ::LocalFree(split);
}

}  // namespace
