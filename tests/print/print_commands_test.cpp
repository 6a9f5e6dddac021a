/*
 * Tests how a receipt picture or a drawer request becomes one printer job, along with strict
 * base64 decoding, network address handling and the printer list. The fixture gives each test a
 * data directory and a resolver for it, so stored settings come from a printer.json the test
 * writes itself. Jobs end in Sent, whose sender() keeps settings and bytes in a vector instead of
 * reaching a printer. The address and list tests need no fixture and run on tables or a stub of
 * the ports.
 */
#include "print/print_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "print/escpos/png_write.hpp"
#include "temp_dir.hpp"

namespace {

using namespace qova;
using namespace qova::print;
namespace fs = std::filesystem;

const std::string NOT_CONFIGURED = "Printer belum diatur. Buka menu Printer untuk memilih printer.";

// Records every job instead of sending it.
struct Sent {
    std::vector<std::pair<PrinterConfig, Bytes>> jobs;
    // The returned function holds a pointer to this Sent, so the object must outlive it. It
    // reports success for each job it stores.
    BlockingSend sender() {
        return [this](const PrinterJob& job) -> Status {
            jobs.emplace_back(job.config, job.bytes);
            return {};
        };
    }
};

// Encodes the picture here rather than with the project's own code, so the decoder under test
// meets independently made base64.
std::string tiny_png_base64() {
    const Bytes pixels(384 * 2 * 4, 0);  // transparent: blank paper
    const auto png = write_png(384, 2, PngPixels::Rgba8, pixels);
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Three bytes form a 24-bit value that is read as four 6-bit indexes. The bound i + 2 leaves a
    // tail of one or two bytes for the block below.
    for (; i + 2 < png->size(); i += 3) {
        const unsigned v = ((*png)[i] << 16) | ((*png)[i + 1] << 8) | (*png)[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    // One byte left gives two letters and "==", two bytes give three letters and a single "=". The
    // unused low bits stay zero, which the strict decoder demands.
    if (i < png->size()) {
        unsigned v = (*png)[i] << 16;
        if (i + 1 < png->size()) v |= (*png)[i + 1] << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < png->size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

class PrintCommandsTest : public ::testing::Test {
protected:
    test_support::TempDir temp;
    // A reference into temp, so temp has to be declared, and thereby constructed, before it.
    const fs::path& dir = temp.path();
    DataDirResolver resolver = temp.resolver();
    Sent sent;
    PrinterConfig network{PrinterKind::Network, "127.0.0.1", 58, 1, true, false, false, std::nullopt};
};

TEST_F(PrintCommandsTest, SettingsComeFirst) {
    // This picture is also one character over the limit, yet the settings error comes back:
    // settings are resolved before the picture is looked at.
    EXPECT_EQ(print_raster(std::string(MAX_PNG_BASE64 + 1, 'A'), std::nullopt, resolver, sent.sender()).error(),
              NOT_CONFIGURED);
    EXPECT_EQ(open_drawer(std::nullopt, resolver, sent.sender()).error(), NOT_CONFIGURED);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the next call reads it.
    std::ofstream(dir / "printer.json") << R"({"kind": "network", "target": "x", "paperMm": 70, "openDrawer": false})";
    EXPECT_EQ(open_drawer(std::nullopt, resolver, sent.sender()).error(), "Lebar kertas harus 58 atau 80 mm");
    EXPECT_TRUE(sent.jobs.empty());
}

struct Base64Case {
    const char* what;
    std::string text;
    const char* error;  // nullptr: decodes
};

TEST_F(PrintCommandsTest, Base64IsStrictStandardWithCanonicalPadding) {
    const Base64Case cases[] = {
        {"limit passes the size check", std::string(MAX_PNG_BASE64, 'A'), "Gambar struk rusak"},
        {"one byte over", std::string(MAX_PNG_BASE64 + 1, 'A'), "Gambar struk terlalu besar"},
        {"surrounding newlines", "\nQUJD\r\n", nullptr},
        {"line break inside", "QU\nJD", "Gambar struk rusak"},
        {"data URL", "data:image/png;base64,QUJD", "Gambar struk rusak"},
        {"missing padding", "QUI", "Gambar struk rusak"},
        {"leftover bits", "QUJ=", "Gambar struk rusak"},
        {"URL-safe alphabet", "-_-_", "Gambar struk rusak"},
        {"padding inside", "QQ==QUJD", "Gambar struk rusak"},
        {"canonical", "QUI=", nullptr},
        {"empty", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = decode_receipt_base64(c.text);
        if (c.error) {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error(), c.error);
        } else {
            EXPECT_TRUE(decoded.has_value());
        }
    }
    EXPECT_EQ(*decode_receipt_base64("QUI="), (Bytes{'A', 'B'}));
    // Nothing decodes to an empty picture, which the decoder refuses.
    EXPECT_EQ(print_raster("  \n", network, resolver, sent.sender()).error().rfind("gambar struk tidak terbaca: ", 0),
              0u);
}

TEST_F(PrintCommandsTest, JobHoldsEveryCopyThenTheDrawerOnce) {
    network.copies = 3;
    network.open_drawer = true;
    ASSERT_TRUE(print_raster(tiny_png_base64(), network, resolver, sent.sender()).has_value());
    ASSERT_EQ(sent.jobs.size(), 1u);
    const Bytes& job = sent.jobs[0].second;
    // Reset 2, raster header 8, two rows of 384 / 8 = 48 bytes, feed 3 and cut 4 make 113 bytes.
    // Three copies and the 5-byte drawer pulse give 344.
    const std::size_t copy = 2 + 8 + 48 * 2 + 3 + 4;
    ASSERT_EQ(job.size(), 3 * copy + 5);
    for (int i = 0; i < 3; ++i) {
        // Copy i starts at i * 113 with its own reset, and its last seven bytes are the feed and
        // the cut.
        EXPECT_EQ(Bytes(job.begin() + i * copy, job.begin() + i * copy + 2), (Bytes{0x1B, 0x40}));
        EXPECT_EQ(Bytes(job.begin() + (i + 1) * copy - 7, job.begin() + (i + 1) * copy),
                  (Bytes{0x1B, 0x64, 0x04, 0x1D, 0x56, 0x42, 0x00}));
    }
    EXPECT_EQ(Bytes(job.end() - 5, job.end()), (Bytes{0x1B, 0x70, 0x00, 0x19, 0xFA}));
    EXPECT_FALSE(fs::exists(dir / "printer.json"));  // given settings never touch the file
}

TEST_F(PrintCommandsTest, DrawerJobIsSevenBytesWhateverTheDrawerFlag) {
    // openDrawer only says whether a receipt also opens the drawer. An explicit request ignores it
    // and sends the reset and the pulse, 2 + 5 bytes.
    std::ofstream(dir / "printer.json") << R"({"kind": "network", "target": "x", "paperMm": 80, "openDrawer": false})";
    ASSERT_TRUE(open_drawer(std::nullopt, resolver, sent.sender()).has_value());
    EXPECT_EQ(sent.jobs.at(0).second, (Bytes{0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA}));
}

// A bare IPv6 address has colons too, so it is kept as it stands and gets no default port.
TEST(NetworkAddress, AnyColonKeepsTheTargetOtherwisePort9100) {
    EXPECT_EQ(network_address("192.168.1.50"), "192.168.1.50:9100");
    EXPECT_EQ(network_address("192.168.1.50:9101"), "192.168.1.50:9101");
    EXPECT_EQ(network_address("printer-kasir"), "printer-kasir:9100");
    EXPECT_EQ(network_address("[fe80::1]:9100"), "[fe80::1]:9100");
    EXPECT_EQ(network_address("fe80::1"), "fe80::1");
}

struct AddressCase {
    const char* address;
    const char* host;  // nullptr: refused
    const char* port_or_error;
};

TEST(PrinterAddress, HostAndPortAsSocketAddressParsersReadThem) {
    // The port stays text but must be plain digits from 0 to 65535, so a sign or a letter is
    // refused. Brackets are taken off the host, and an empty host is accepted.
    const AddressCase cases[] = {
        {"192.168.1.50:9100", "192.168.1.50", "9100"},
        {"printer-kasir:9101", "printer-kasir", "9101"},
        {"[fe80::1]:9100", "fe80::1", "9100"},
        {"[::1]:0", "::1", "0"},
        {":9100", "", "9100"},
        {"host:65535", "host", "65535"},
        {"fe80::1", "fe80:", "1"},  // the last colon always starts the port
        {"host", nullptr, "invalid socket address"},
        {"host:", nullptr, "invalid port value"},
        {"host:65536", nullptr, "invalid port value"},
        {"host:123456", nullptr, "invalid port value"},
        {"host:+80", nullptr, "invalid port value"},
        {"host:8o", nullptr, "invalid port value"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_printer_address(c.address);
        if (c.host) {
            ASSERT_TRUE(parsed.has_value()) << c.address;
            EXPECT_EQ(parsed->host, c.host) << c.address;
            EXPECT_EQ(parsed->port, c.port_or_error) << c.address;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.address;
            EXPECT_EQ(parsed.error(), c.port_or_error) << c.address;
        }
    }
}

// Only the two lists matter here; the sending methods are stubs that the interface requires.
class ListedPorts : public platform::PrinterPorts {
public:
    tl::expected<platform::QueueFacts, platform::PrinterError> spooler_queue(std::string_view) override {
        return platform::QueueFacts{};
    }
    platform::SpoolerJobResult submit_to_spooler(std::string_view, std::span<const std::uint8_t>) override {
        return platform::printer_error(platform::PrinterErrorKind::Refused);
    }
    platform::PrinterSendResult send_to_serial(std::string_view, std::optional<std::uint32_t>,
                                               std::span<const std::uint8_t>, const platform::BeforeJob&) override {
        return {};
    }
    platform::PrinterSendResult send_to_network(const platform::NetworkAddress&, std::span<const std::uint8_t>,
                                                const platform::BeforeJob&) override {
        return {};
    }
    std::vector<std::string> spooler_printers() override { return {"Zebra", "\\\\kantor\\POS-80", "Epson"}; }
    // Byte order puts "COM10" before "COM3" because '1' is less than '3', and the repeated "COM3"
    // appears once in the result.
    std::vector<std::string> serial_ports() override { return {"COM3", "COM10", "COM1", "COM3"}; }
};

TEST(ListPrinters, SpoolerOrderKeptSerialSortedByteWiseWithoutDuplicates) {
    ListedPorts ports;
    EXPECT_EQ(list_printers(ports).dump(),
              R"({"system":["Zebra","\\\\kantor\\POS-80","Epson"],"serial":["COM1","COM10","COM3"]})");
}

}  // namespace
