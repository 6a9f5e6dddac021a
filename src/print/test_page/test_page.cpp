/*
 * Draws the test page in grey, one byte a pixel, and returns it as a PNG or encoded for the
 * printer. The canvas begins without rows and grows downward: a drawing step takes the present
 * height as its top, adds rows and then fills them. The width is fixed from the paper size at the
 * start, and text, ruler and ramp are laid out from it. The print is made from the same PNG, so
 * both show the same page.
 */
#include "print/test_page/test_page.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/printer_ports.hpp"
#include "print/escpos/png_write.hpp"
#include "print/test_page/glyphs.hpp"

namespace qova::print {

namespace {

using test_page::glyph;
using test_page::GLYPH_HEIGHT;
using test_page::GLYPH_WIDTH;

// 203 dpi thermal heads: 8 dots to the millimetre.
constexpr int DOTS_PER_MM = 8;
// In dots, so 1 mm on each side. Text and the grey ramp keep to it; the ruler and the closing bar
// run from edge to edge.
constexpr int MARGIN = 8;
constexpr std::uint8_t BLACK = 0;
constexpr std::uint8_t WHITE = 255;

// Font dots become `wide` x `tall` printer dots; a character cell has one blank column
// and one blank row around its glyph.
struct TextSize {
    int wide;
    int tall;
};
constexpr TextSize NORMAL{2, 2};
constexpr TextSize DOUBLE_WIDTH{4, 2};
constexpr TextSize HEADING{4, 4};

// Rows lie one after another in m_grey, whose size stays a multiple of m_width. The width must be
// above zero, since height() divides by it.
class Canvas {
public:
    explicit Canvas(int width) : m_width(width) {}

    int width() const { return m_width; }
    int height() const { return static_cast<int>(m_grey.size()) / m_width; }

    void grow(int rows) { m_grey.resize(m_grey.size() + static_cast<std::size_t>(rows * m_width), WHITE); }

    // Columns are clipped to the paper but rows are not: they must have been added with grow
    // before.
    void fill(int x, int y, int w, int h, std::uint8_t grey) {
        for (int row = y; row < y + h; ++row) {
            for (int col = std::max(x, 0); col < std::min(x + w, m_width); ++col) {
                m_grey[static_cast<std::size_t>(row) * static_cast<std::size_t>(m_width) +
                       static_cast<std::size_t>(col)] = grey;
            }
        }
    }

    // Adds the lines of `text` below what is drawn, wrapped at the paper's edge.
    void text(std::string_view text, TextSize size) {
        const int cell_w = (GLYPH_WIDTH + 1) * size.wide;
        const int cell_h = (GLYPH_HEIGHT + 1) * size.tall;
        // At least one character a line, so that each pass takes something off `text` and the loop
        // ends. At 384 dots in NORMAL, (384 - 16) / 12 gives 30 characters.
        const auto per_line = static_cast<std::size_t>(std::max(1, (m_width - 2 * MARGIN) / cell_w));
        // The test comes last, so an empty text still adds one blank line.
        do {
            // Wraps by count, not at spaces, so a long word or target is split where the line is
            // full.
            const std::string_view line = text.substr(0, per_line);
            text.remove_prefix(line.size());
            // Read before grow, while the height is still where the new line begins.
            const int top = height();
            grow(cell_h);
            for (std::size_t i = 0; i < line.size(); ++i) {
                const auto& columns = glyph(line[i]);
                const int left = MARGIN + static_cast<int>(i) * cell_w;
                for (int c = 0; c < GLYPH_WIDTH; ++c) {
                    for (int r = 0; r < GLYPH_HEIGHT; ++r) {
                        if (columns[static_cast<std::size_t>(c)] & (1u << r)) {
                            fill(left + c * size.wide, top + r * size.tall, size.wide, size.tall, BLACK);
                        }
                    }
                }
            }
        } while (!text.empty());
    }

    void space(int rows) { grow(rows); }

    Result<Bytes> png() const {
        std::vector<std::uint8_t> rgba;
        rgba.reserve(m_grey.size() * 4);
        for (const auto grey : m_grey) rgba.insert(rgba.end(), {grey, grey, grey, 255});
        return write_png(static_cast<std::uint32_t>(m_width), static_cast<std::uint32_t>(height()), PngPixels::Rgba8,
                         rgba);
    }

private:
    int m_width;
    std::vector<std::uint8_t> m_grey;
};

// A ruler over the whole printable width: a tick every millimetre, longer every 5 and
// 10, a bar at each edge. A head that does not reach an edge loses its bar.
void width_marks(Canvas& page) {
    const int top = page.height();
    page.grow(40);
    page.fill(0, top, page.width(), 2, BLACK);
    for (int x = 0; x < page.width(); x += DOTS_PER_MM) {
        const int mm = x / DOTS_PER_MM;
        // Tens are tested first because they are multiples of five too: 20 mm gets 24 dots, 15 mm
        // gets 16, 7 mm gets 8.
        const int length = mm % 10 == 0 ? 24 : mm % 5 == 0 ? 16 : 8;
        page.fill(x, top, 2, length, BLACK);
    }
    page.fill(0, top, 4, 40, BLACK);
    page.fill(page.width() - 4, top, 4, 40, BLACK);
}

// Eleven flat steps from white to black, then a smooth ramp: both go through the same
// darkening and dithering as a receipt's pictures.
void grey_ramp(Canvas& page) {
    const int inner = page.width() - 2 * MARGIN;
    int top = page.height();
    page.grow(48);
    for (int step = 0; step <= 10; ++step) {
        // Both edges come from the same formula, so one step's right is the next one's left and
        // rounding leaves no gap. With 368 dots inside the margins the steps begin at 0, 33, 66,
        // 100, and the last ends at 368.
        const int left = MARGIN + inner * step / 11;
        const int right = MARGIN + inner * (step + 1) / 11;
        // Step 0 gives 255, step 5 gives 128 and step 10 gives 0.
        page.fill(left, top, right - left, 48, static_cast<std::uint8_t>(255 - step * 255 / 10));
    }
    page.space(4);
    top = page.height();
    page.grow(32);
    for (int x = 0; x < inner; ++x) {
        // Dividing by inner - 1 makes the last column exactly black; `inner` must be above 1.
        page.fill(MARGIN + x, top, 1, 32, static_cast<std::uint8_t>(255 - x * 255 / (inner - 1)));
    }
}

std::string kind_name(PrinterKind kind) {
    switch (kind) {
        case PrinterKind::System:
            return "system";
        case PrinterKind::Serial:
            return "serial";
        case PrinterKind::Network:
            break;
    }
    return "network";
}

}  // namespace

Result<Bytes> test_page_png(const PrinterConfig& config, std::string_view version) {
    Canvas page(static_cast<int>(paper_width_dots(config.paper_mm)));
    page.space(8);
    page.text("HALAMAN UJI", HEADING);
    page.text("QOVA POS", DOUBLE_WIDTH);
    page.space(16);

    page.text("Lebar cetak " + std::to_string(page.width()) + " titik = " + std::to_string(page.width() / DOTS_PER_MM) +
                  " mm",
              NORMAL);
    page.space(4);
    width_marks(page);
    page.space(16);

    page.text("Gradasi abu-abu 0-100%", NORMAL);
    page.space(4);
    grey_ramp(page);
    page.space(16);

    page.text("Teks biasa:", NORMAL);
    // These 76 characters are more than a line of 30 holds, so there the sample shows the wrapping
    // too.
    page.text("ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 Rp 12.500,-", NORMAL);
    page.text("Teks lebar:", NORMAL);
    page.text("TOTAL Rp 12.500", DOUBLE_WIDTH);
    page.space(16);

    page.text("Setelan:", NORMAL);
    page.text("  Jenis  : " + kind_name(config.kind), NORMAL);
    page.text("  Tujuan : " + config.target, NORMAL);
    page.text("  Kertas : " + std::to_string(config.paper_mm) + " mm", NORMAL);
    if (config.kind == PrinterKind::Serial) {
        page.text("  Baud   : " + std::to_string(config.baud.value_or(platform::DEFAULT_BAUD)), NORMAL);
    }
    page.text(std::string("  Potong : ") + (config.cut ? "ya" : "tidak"), NORMAL);
    page.space(16);
    page.text("qova-receipt " + std::string(version), NORMAL);
    page.space(16);
    // Drawn in the last two of the 16 rows just added, so the space has to come first.
    page.fill(0, page.height() - 2, page.width(), 2, BLACK);
    return page.png();
}

Result<Bytes> test_page_job(const PrinterConfig& config, std::string_view version) {
    auto png = test_page_png(config, version);
    if (!png) return png;
    // Drawing and encoding get the same paper_mm, so the picture has the width it is encoded for.
    return encode_receipt(*png, config.paper_mm, config.cut ? Cut::Yes : Cut::No);
}

}  // namespace qova::print
