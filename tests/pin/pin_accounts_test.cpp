/*
 * Checks the list of PIN accounts kept in pin-accounts.json, both as a plain list in memory and
 * through the functions that load, change and save it. The fixture gives each test its own
 * temporary folder and a resolver for it, and its two helpers bypass the code under test to plant
 * or inspect the raw file. Loading never reports an error in these tests: missing, malformed or
 * unreachable files give an empty list, while saving returns the failure.
 */
#include "pin/pin_accounts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "temp_dir.hpp"

namespace {

using namespace qova;
using namespace qova::pin;
namespace fs = std::filesystem;

class PinAccountsTest : public ::testing::Test {
protected:
    test_support::TempDir temp;
    // Both this and the resolver come from `temp`, which must stay declared first because members
    // are initialised in declaration order.
    const fs::path& dir = temp.path();
    DataDirResolver resolver = temp.resolver();

    void write_file(const std::string& text) {
        fs::create_directories(dir);
        // The unnamed stream closes at the end of this statement, so the text is flushed before a
        // test loads the file.
        std::ofstream(dir / "pin-accounts.json", std::ios::binary) << text;
    }
    std::string read_file() {
        std::ifstream in(dir / "pin-accounts.json", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(PinAccountsTest, FileLayoutIsExact) {
    ASSERT_TRUE(remember_and_save({"sari@toko.id", "Sari", std::nullopt}, resolver).has_value());
    ASSERT_TRUE(remember_and_save({"budi@toko.id", std::nullopt, "https://foto/b\xC3\xA9.png"}, resolver).has_value());
    // The account saved last comes first, absent fields are written as null, non-ASCII text stays
    // raw UTF-8, and no newline follows the closing bracket.
    EXPECT_EQ(read_file(),
              "[\n"
              "  {\n"
              "    \"email\": \"budi@toko.id\",\n"
              "    \"name\": null,\n"
              "    \"picture\": \"https://foto/b\xC3\xA9.png\"\n"
              "  },\n"
              "  {\n"
              "    \"email\": \"sari@toko.id\",\n"
              "    \"name\": \"Sari\",\n"
              "    \"picture\": null\n"
              "  }\n"
              "]");
    ASSERT_TRUE(forget_and_save("BUDI@toko.id", resolver).has_value());
    ASSERT_TRUE(forget_and_save("SARI@TOKO.ID", resolver).has_value());
    EXPECT_EQ(read_file(), "[]");
}

TEST_F(PinAccountsTest, ListRules) {
    PinAccounts list = {{"a@x.id", "A", std::nullopt}, {"b@x.id", "B", std::nullopt}, {"Cici@X.id", "C", "p"}};
    // The new row replaces the old one whole and moves to the front: the address takes its new
    // spelling, and the old picture "p" is lost rather than merged.
    remember_pin_account(list, {"cici@x.ID", "Cici baru", std::nullopt});
    EXPECT_EQ(list, (PinAccounts{{"cici@x.ID", "Cici baru", std::nullopt},
                                 {"a@x.id", "A", std::nullopt},
                                 {"b@x.id", "B", std::nullopt}}));
    // Only ASCII letters fold: these two addresses stay apart.
    remember_pin_account(list, {"\xC3\x89va@x.id", std::nullopt, std::nullopt});
    remember_pin_account(list, {"\xC3\xA9va@x.id", std::nullopt, std::nullopt});
    EXPECT_EQ(list.size(), 5u);
    forget_pin_account(list, "nobody@x.id");
    EXPECT_EQ(list.size(), 5u);
    forget_pin_account(list, "A@X.ID");
    EXPECT_EQ(list.size(), 4u);
    EXPECT_TRUE(same_email("Kasir@Toko.ID", "kasir@toko.id"));
    EXPECT_FALSE(same_email("kasir@toko.id ", "kasir@toko.id"));
}

TEST_F(PinAccountsTest, UnknownKeysAreDroppedAndNullOrAbsentMeanNone) {
    write_file(R"([{"email": "a@x.id", "name": null, "extra": 1}, {"email": "b@x.id", "picture": "p", "x": {}}])");
    const auto list = load_pin_accounts(resolver);
    EXPECT_EQ(list, (PinAccounts{{"a@x.id", std::nullopt, std::nullopt}, {"b@x.id", std::nullopt, "p"}}));
    // Forgetting an unlisted address still succeeds and rewrites the file, which is how the
    // unknown keys disappear from it.
    ASSERT_TRUE(forget_and_save("nobody@x.id", resolver).has_value());
    EXPECT_EQ(read_file().find("extra"), std::string::npos);
    EXPECT_EQ(load_pin_accounts(resolver), list);
}

TEST_F(PinAccountsTest, CorruptFilesReadAsEmptyAndAreReplacedOnTheNextSave) {
    // One bad row discards the whole list, even beside a good one. Text after the array, a leading
    // byte order mark and a repeated key count as corrupt too.
    for (const char* bad : {"{}", "[", R"([{"name": "no email"}])", R"([{"email": 5}])", R"([{"email": "a"}] x)",
                            R"([{"email": "a", "name": 1}])", "\xEF\xBB\xBF[{\"email\": \"a@x.id\"}]",
                            R"([{"email": "a@x.id", "name": "A", "name": "B"}])",
                            R"([{"email": "a@x.id"}, {"email": "b@x.id", "email": "c@x.id"}])"}) {
        SCOPED_TRACE(bad);
        write_file(bad);
        EXPECT_TRUE(load_pin_accounts(resolver).empty());
        ASSERT_TRUE(remember_and_save({"baru@x.id", std::nullopt, std::nullopt}, resolver).has_value());
        EXPECT_EQ(load_pin_accounts(resolver), (PinAccounts{{"baru@x.id", std::nullopt, std::nullopt}}));
    }
}

TEST_F(PinAccountsTest, MissingFileAndFailingDirectory) {
    EXPECT_TRUE(load_pin_accounts(resolver).empty());
    const DataDirResolver broken = []() -> Result<fs::path> { return fail("Permission denied"); };
    EXPECT_TRUE(load_pin_accounts(broken).empty());
    EXPECT_EQ(remember_and_save({"a@x.id", std::nullopt, std::nullopt}, broken).error(), "Permission denied");
}

TEST_F(PinAccountsTest, AFailedWriteKeepsThePreviousList) {
    ASSERT_TRUE(remember_and_save({"a@x.id", std::nullopt, std::nullopt}, resolver).has_value());
    fs::remove(dir / "pin-accounts.json");
    // A non-empty directory in the file's place makes the save fail without relying on
    // permissions; the child also shows that nothing was cleared to make room.
    fs::create_directories(dir / "pin-accounts.json" / "keep");
    EXPECT_TRUE(load_pin_accounts(resolver).empty());
    const auto failed = remember_and_save({"b@x.id", std::nullopt, std::nullopt}, resolver);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().rfind("gagal menyimpan akun PIN: ", 0), 0u);
    EXPECT_TRUE(fs::exists(dir / "pin-accounts.json" / "keep"));
}

}  // namespace
