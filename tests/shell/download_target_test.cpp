/*
 * Checks how a suggested download name becomes a plain file name, and how that name gets a free
 * path in the target directory.
 */
#include "shell/download_target.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

struct NameCase {
    const char* suggested;
    const char* name;
};

TEST(DownloadTarget, PagesChooseOnlyAPlainFileName) {
    const NameCase cases[] = {
        {"faktur.pdf", "faktur.pdf"},
        {"../../.bashrc", "bashrc"},
        {"/etc/update.desktop", "update.desktop"},
        {"C:\\\\Users\\\\kasir\\\\laporan.xlsx", "laporan.xlsx"},
        {"..", "unduhan"},
        {"", "unduhan"},
        {"  .hidden ", "hidden"},
        {"stru\nk\x7f.pdf", "struk.pdf"},
        {"laporan Mei \xC3\xA9.csv", "laporan Mei \xC3\xA9.csv"},
    };
    for (const auto& c : cases) EXPECT_EQ(qova::shell::safe_download_name(c.suggested), c.name) << c.suggested;

    // The accented letter takes bytes 200 and 201. The result ends before it at 199 bytes, so no
    // half character remains, and the extension is cut off too.
    const std::string long_name = std::string(199, 'a') + "\xC3\xA9" + ".pdf";
    EXPECT_EQ(qova::shell::safe_download_name(long_name), std::string(199, 'a'));
}

TEST(DownloadTarget, NeverOverAFileThatIsThere) {
    std::set<std::filesystem::path> present = {"/d/faktur.pdf", "/d/faktur (1).pdf", "/d/README"};
    // Existence comes from this set, so the test needs no real files. With two names taken, the
    // count moves on to (2).
    const auto exists = [&](const std::filesystem::path& p) { return present.count(p) > 0; };
    EXPECT_EQ(qova::shell::free_download_path("/d", "baru.pdf", exists), "/d/baru.pdf");
    EXPECT_EQ(qova::shell::free_download_path("/d", "faktur.pdf", exists), "/d/faktur (2).pdf");
    EXPECT_EQ(qova::shell::free_download_path("/d", "README", exists), "/d/README (1)");
}

}  // namespace
