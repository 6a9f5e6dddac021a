// qova-receipt: the receipt encoder from the command line, for shop technicians and
// for measuring.
//
//   qova-receipt encode IN.png --paper 58|80 [--no-cut] -o OUT.bin
//   qova-receipt preview IN.png --paper 58|80 -o OUT.png

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_replace.hpp"
#include "print/escpos/escpos.hpp"
#include "print/escpos/png_write.hpp"

namespace {

using namespace qova;
using namespace qova::print;

constexpr const char* USAGE =
    "Pemakaian:\n"
    "  qova-receipt encode GAMBAR.png --paper 58|80 [--no-cut] -o KELUARAN.bin\n"
    "  qova-receipt preview GAMBAR.png --paper 58|80 -o KELUARAN.png\n";

struct Options {
    std::string command;
    std::string input;
    std::string output;
    std::optional<std::uint8_t> paper;
    Cut cut = Cut::Yes;
};

Result<Options> parse_options(int argc, char** argv) {
    if (argc < 2) return fail("perintah tidak diberikan");
    Options options;
    options.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> Result<std::string> {
            if (i + 1 >= argc) return fail("nilai untuk " + arg + " tidak diberikan");
            return std::string(argv[++i]);
        };
        if (arg == "--paper") {
            auto paper = value();
            if (!paper) return tl::unexpected(paper.error());
            if (*paper != "58" && *paper != "80") return fail("Lebar kertas harus 58 atau 80 mm");
            options.paper = static_cast<std::uint8_t>(std::stoi(*paper));
        } else if (arg == "--no-cut") {
            options.cut = Cut::No;
        } else if (arg == "-o") {
            auto output = value();
            if (!output) return tl::unexpected(output.error());
            options.output = *output;
        } else if (!arg.empty() && arg[0] == '-') {
            return fail("pilihan tidak dikenal: " + arg);
        } else if (options.input.empty()) {
            options.input = arg;
        } else {
            return fail("argumen berlebih: " + arg);
        }
    }
    if (options.command != "encode" && options.command != "preview") {
        return fail("perintah tidak dikenal: " + options.command);
    }
    if (options.input.empty()) return fail("berkas gambar tidak diberikan");
    if (!options.paper) return fail("lebar kertas (--paper 58 atau 80) tidak diberikan");
    if (options.output.empty()) return fail("berkas keluaran (-o) tidak diberikan");
    return options;
}

Result<Bytes> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("gagal membaca " + path);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("gagal membaca " + path);
    return bytes;
}

Status write_file(const std::string& path, const Bytes& bytes) {
    auto written = platform::replace_file_contents(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) return fail("gagal menulis " + path + ": " + written.error());
    return {};
}

// The dots as a black-and-white picture: what the printer will put on paper.
Result<Bytes> preview(const Bytes& image, std::uint8_t paper) {
    Bytes pixels;
    DotRows size;
    auto rendered = render_dot_rows(
        image, paper, [&](const DotRows& s) { size = s; },
        [&](std::span<const std::uint8_t> row) {
            // In a one-bit grey PNG a set bit is white, on paper it is a dot.
            for (auto byte : row) pixels.push_back(static_cast<std::uint8_t>(~byte));
        });
    if (!rendered) return tl::unexpected(rendered.error());
    return write_png(size.width, size.height, PngPixels::Grey1, pixels);
}

Status run(const Options& options) {
    auto image = read_file(options.input);
    if (!image) return tl::unexpected(image.error());
    auto output = options.command == "encode" ? encode_receipt(*image, *options.paper, options.cut)
                                              : preview(*image, *options.paper);
    if (!output) return tl::unexpected(output.error());
    return write_file(options.output, *output);
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "qova-receipt: " << options.error() << "\n" << USAGE;
        return 2;
    }
    if (auto status = run(*options); !status) {
        std::cerr << "qova-receipt: " << status.error() << "\n";
        return 1;
    }
    return 0;
}
