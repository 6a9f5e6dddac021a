/*
 * Tests how printer settings are written to printer.json, read back, validated and chosen. Each
 * test works in its own temporary directory, reached through a resolver, and looks at the raw file
 * with write_file() and read_file(). Loading and validating are separate steps: a file can load
 * and still be refused when it is resolved for printing. Saving validates first and then replaces
 * the file as a whole, so the failure tests check that the old content survives.
 */
#include "print/printer_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "temp_dir.hpp"

namespace {

using namespace qova;
using namespace qova::print;
namespace fs = std::filesystem;

class PrinterSettingsTest : public ::testing::Test {
protected:
    test_support::TempDir temp;
    const fs::path& dir = temp.path();
    DataDirResolver resolver = temp.resolver();

    // Binary mode keeps line ends and the byte order mark exactly as given. Opening truncates, so
    // each call replaces the earlier content.
    void write_file(const std::string& text) { std::ofstream(dir / "printer.json", std::ios::binary) << text; }
    std::string read_file() {
        std::ifstream in(dir / "printer.json", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// A valid record that sets only three fields; the rest keep the defaults of PrinterConfig, which
// the layout test below spells out.
PrinterConfig serial_com3() {
    PrinterConfig config;
    config.kind = PrinterKind::Serial;
    config.target = "COM3";
    config.paper_mm = 58;
    return config;
}

TEST_F(PrinterSettingsTest, FileLayoutIsExactAndReadsBackTheSame) {
    ASSERT_TRUE(store_printer_config(serial_com3(), resolver).has_value());
    // Compared byte for byte: two-space indent, fixed key order, null for a missing baud rate and
    // no line break at the end.
    EXPECT_EQ(read_file(),
              "{\n"
              "  \"kind\": \"serial\",\n"
              "  \"target\": \"COM3\",\n"
              "  \"paperMm\": 58,\n"
              "  \"copies\": 1,\n"
              "  \"cut\": true,\n"
              "  \"openDrawer\": false,\n"
              "  \"autoPrint\": false,\n"
              "  \"baud\": null\n"
              "}");
    // Copies, cut, drawer, automatic printing and baud all differ from their defaults, so a field
    // lost on the way would show. The spaces around the target must survive as well.
    PrinterConfig full{PrinterKind::Network, " 192.168.1.50:9100 ", 80, 5, false, true, true, 115200};
    ASSERT_TRUE(store_printer_config(full, resolver).has_value());
    EXPECT_EQ(load_printer_config(resolver), full);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(PrinterSettingsTest, MissingKeysTakeTheirDefaultsAndBadFilesReadAsNothing) {
    EXPECT_EQ(load_printer_config(resolver), std::nullopt);

    // Blanks around the object and an unknown key are accepted. Only kind, target and paperMm are
    // given here.
    write_file(R"(  {"kind": "system", "target": "POS-80", "paperMm": 80, "extra": [1]} )");
    const auto config = load_printer_config(resolver);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(*config, (PrinterConfig{PrinterKind::System, "POS-80", 80, 1, true, false, false, std::nullopt}));

    // The bad files cover an unknown kind, a missing width, text after the object, a width of 300,
    // null where a number belongs, a wrong top-level type, an empty and a cut-off file, a byte
    // order mark and a repeated key. They give no settings rather than an error.
    for (const char* bad :
         {R"({"kind": "usb", "target": "x", "paperMm": 80})", R"({"kind": "system", "target": "x"})",
          R"({"kind": "system", "target": "x", "paperMm": 80} x)",
          R"({"kind": "system", "target": "x", "paperMm": 300})",
          R"({"kind": "system", "target": "x", "paperMm": 80, "copies": null})", R"([])", "", "{\"kind\": \"sys",
          "\xEF\xBB\xBF{\"kind\": \"system\", \"target\": \"x\", \"paperMm\": 80}",
          R"({"kind": "system", "target": "x", "paperMm": 80, "target": "y"})"}) {
        SCOPED_TRACE(bad);
        write_file(bad);
        EXPECT_EQ(load_printer_config(resolver), std::nullopt);
    }
}

struct ValidationCase {
    const char* target;
    std::uint8_t paper;
    std::uint8_t copies;
    const char* error;  // nullptr: valid
};

TEST_F(PrinterSettingsTest, ValidationChecksTargetThenPaperThenCopies) {
    // The first row breaks all three rules and the third row two, which shows the order of the
    // checks. Blank includes the wide space U+3000. Copies 0 and 6 lie just outside the range of 1
    // to 5.
    const ValidationCase cases[] = {
        {" \t\u3000", 70, 0, "Pilih atau isi printer terlebih dahulu"},
        {"", 58, 1, "Pilih atau isi printer terlebih dahulu"},
        {"COM3", 70, 0, "Lebar kertas harus 58 atau 80 mm"},
        {"COM3", 80, 0, "Jumlah salinan 1 sampai 5"},
        {"COM3", 80, 6, "Jumlah salinan 1 sampai 5"},
        {"COM3", 58, 1, nullptr},
        {" COM3 ", 80, 5, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        PrinterConfig config = serial_com3();
        config.target = c.target;
        config.paper_mm = c.paper;
        config.copies = c.copies;
        const auto result = validate_printer_config(config);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
            // An invalid record never reaches the file.
            EXPECT_EQ(store_printer_config(config, resolver).error(), c.error);
            EXPECT_FALSE(fs::exists(dir / "printer.json"));
        } else {
            // Valid records are only validated and not stored, so the check above that no file
            // exists holds for each refused case.
            EXPECT_TRUE(result.has_value());
        }
    }
}

TEST_F(PrinterSettingsTest, ResolutionPrefersTheGivenSettingsAndValidatesTheStoredOnes) {
    EXPECT_EQ(resolve_printer_config(std::nullopt, resolver).error(),
              "Printer belum diatur. Buka menu Printer untuk memilih printer.");
    // A width of 70 is readable, unlike 300 above, so it loads here and is refused only by
    // validation.
    write_file(R"({"kind": "system", "target": "POS", "paperMm": 70})");
    ASSERT_TRUE(load_printer_config(resolver).has_value());  // stored as it is
    EXPECT_EQ(resolve_printer_config(std::nullopt, resolver).error(), "Lebar kertas harus 58 atau 80 mm");
    // The stored file is still invalid at this point, so success shows that given settings win
    // without the file being validated.
    const auto given = resolve_printer_config(serial_com3(), resolver);
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->target, "COM3");
}

TEST_F(PrinterSettingsTest, NullDeletesAndAFailedSaveKeepsThePreviousFile) {
    EXPECT_TRUE(store_printer_config(std::nullopt, resolver).has_value());  // nothing to delete
    ASSERT_TRUE(store_printer_config(serial_com3(), resolver).has_value());
    const std::string before = read_file();

    // A save the system refuses fails with the OS text and the old settings survive whole.
    {
        // The braces end this object's life before the file is read and deleted below.
        const test_support::SavesRefused refused(dir / "printer.json");
        // When the refusal is not in force the save would succeed and change the file, so the
        // attempt is skipped and the comparison with before still holds.
        if (refused.active()) {
            PrinterConfig other = serial_com3();
            other.target = "COM9";
            const auto failed = store_printer_config(other, resolver);
            ASSERT_FALSE(failed.has_value());
            EXPECT_EQ(failed.error().rfind("gagal menyimpan setelan printer: ", 0), 0u);
        }
    }
    EXPECT_EQ(read_file(), before);
    // A resolver that fails passes its text on unchanged.
    const DataDirResolver broken = []() -> Result<fs::path> { return fail("Permission denied"); };
    EXPECT_EQ(store_printer_config(serial_com3(), broken).error(), "Permission denied");
    // Deleting needs the directory just as saving does, so it fails with the same text.
    EXPECT_EQ(store_printer_config(std::nullopt, broken).error(), "Permission denied");

    ASSERT_TRUE(store_printer_config(std::nullopt, resolver).has_value());
    EXPECT_FALSE(fs::exists(dir / "printer.json"));
}

TEST_F(PrinterSettingsTest, ASaveThatCannotReplaceTheFileLeavesItWhole) {
    // printer.json as a directory: the rename fails, whoever runs the test.
    ASSERT_TRUE(store_printer_config(serial_com3(), resolver).has_value());
    fs::remove(dir / "printer.json");
    // The subdirectory keeps printer.json from being empty, so it can be neither replaced by a
    // file nor removed as an empty directory.
    fs::create_directories(dir / "printer.json" / "keep");
    EXPECT_EQ(load_printer_config(resolver), std::nullopt);  // a directory reads as no settings
    const auto failed = store_printer_config(serial_com3(), resolver);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().rfind("gagal menyimpan setelan printer: ", 0), 0u);
    EXPECT_TRUE(fs::exists(dir / "printer.json" / "keep"));
    // The one entry is the directory itself, so the failed save has left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
