#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/app_identity.hpp"
#include "platform/app_data_dir.hpp"

namespace {

using namespace qova;
namespace fs = std::filesystem;

// The folder is the roaming profile's, which Windows also names in %APPDATA%; a fresh
// profile (the test run's own Wine prefix) has no such folder until it is asked for.
TEST(AppDataDirWindows, IsTheApplicationsFolderInTheRoamingProfileAndExistsOnceAskedFor) {
    const char* appdata = std::getenv("APPDATA");
    ASSERT_NE(appdata, nullptr);
    const auto dir = platform::app_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->filename().string(), std::string(APP_IDENTIFIER));
    EXPECT_TRUE(fs::equivalent(dir->parent_path(), fs::path(appdata)));
    EXPECT_TRUE(fs::is_directory(*dir));

    const auto again = platform::app_data_dir();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *dir);
}

TEST(AppDataDirWindows, RunningExecutableIsThisTestProgram) {
    const auto exe = platform::running_executable();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename().string(), "platform_test.exe");
    EXPECT_TRUE(fs::is_regular_file(*exe));
}

}  // namespace
