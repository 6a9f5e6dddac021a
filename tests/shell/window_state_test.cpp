/*
 * Checks that window states survive being written to and read from a JSON file shared by several
 * windows, each under its own label. Saving replaces one label's entry and keeps the rest; loading
 * never fails but falls back to defaults for what is missing or malformed.
 */
#include "shell/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "temp_dir.hpp"

namespace {

using namespace qova;
using platform::WindowPosition;
using platform::WindowSize;
using platform::WindowState;

std::string read(const std::filesystem::path& file) {
    std::ostringstream text;
    // The temporary stream lives until the end of the statement, long enough for its buffer to be
    // copied. A file that cannot be opened reads as empty text.
    text << std::ifstream(file).rdbuf();
    return text.str();
}

TEST(WindowStateFile, SavesEveryKindAndKeepsOtherWindows) {
    test_support::TempDir dir;
    const auto file = dir.path() / "config" / ".window-state.json";
    std::filesystem::create_directories(file.parent_path());
    // The temporary is closed at the end of this statement, so the text is on file before the save
    // reads it.
    std::ofstream(file) << R"({"popup": {"width": 10, "extra": true}})";

    const WindowState state{WindowSize{1300, 820}, WindowPosition{-20, 35}, true, true, false, false};
    ASSERT_TRUE(shell::save_window_state(file, "main", state).has_value());
    // The exact text pins the order too: `popup` stays first with its unknown `extra`, and `main`
    // is appended.
    EXPECT_EQ(read(file), R"({
  "popup": {
    "width": 10,
    "extra": true
  },
  "main": {
    "width": 1300,
    "height": 820,
    "x": -20,
    "y": 35,
    "maximized": true,
    "visible": true,
    "decorations": false,
    "fullscreen": false
  }
})");
    EXPECT_EQ(shell::load_window_state(file, "main"), state);
}

struct LoadCase {
    const char* what;
    const char* file;  // nullptr: no file at all
    WindowState expected;
};

TEST(WindowStateFile, ReadsWhatItCanAndDefaultsTheRest) {
    const WindowState defaults;
    // Pairs stand or fall together: a height of 0 also discards the width of 900, and the text
    // `"1"` for x also discards y = 2. Flags are judged one by one, so `fullscreen` is read
    // although its three neighbours are not booleans.
    const LoadCase cases[] = {
        {"no file", nullptr, defaults},
        {"not JSON", "{", defaults},
        {"not an object", "[1]", defaults},
        {"other window only", R"({"popup": {"width": 900, "height": 700}})", defaults},
        {"label not an object", R"({"main": 5})", defaults},
        {"size without position: centred", R"({"main": {"width": 900, "height": 700}})",
         WindowState{WindowSize{900, 700}, std::nullopt}},
        {"position without size", R"({"main": {"x": 0, "y": 0}})", WindowState{std::nullopt, WindowPosition{0, 0}}},
        {"half a size, a zero side, text coordinates", R"({"main": {"width": 900, "height": 0, "x": "1", "y": 2}})",
         defaults},
        {"flags of the wrong type keep their defaults",
         R"({"main": {"maximized": 1, "visible": "no", "decorations": null, "fullscreen": true}})",
         WindowState{std::nullopt, std::nullopt, false, true, true, true}},
    };
    for (const auto& c : cases) {
        test_support::TempDir dir;
        const auto file = dir.path() / ".window-state.json";
        if (c.file) std::ofstream(file) << c.file;
        EXPECT_EQ(shell::load_window_state(file, "main"), c.expected) << c.what;
    }
}

}  // namespace
