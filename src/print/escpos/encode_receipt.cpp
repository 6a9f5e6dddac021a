/*
 * Turns a PNG into the byte stream for one receipt copy. render_dot_rows pulls rows from the
 * decoder, passes them through the scaler if the size differs from the paper's, and on to the
 * ditherer, which calls the sink once per printed row. encode_receipt supplies that sink and wraps
 * the rows in raster bands between the initialise and feed commands. The size callback runs before
 * the first row, because the band headers depend on the final height.
 */
#include <algorithm>
#include <optional>

#include "print/escpos/dots.hpp"
#include "print/escpos/escpos.hpp"
#include "print/escpos/png_rows.hpp"
#include "print/escpos/resample.hpp"
#include "print/messages.hpp"

namespace qova::print {

namespace {

// At 576 dots a full band carries 128 x 72 = 9216 bytes of picture data.
constexpr std::uint32_t BAND_ROWS = 128;
// About 12.5 m of paper. A picture that would print longer is not a receipt, and
// refusing it keeps a tiny but very tall PNG from exhausting memory.
constexpr std::uint64_t MAX_RECEIPT_ROWS = 100'000;

// ESC d 4: print the buffer and feed four lines.
constexpr std::uint8_t FEED[] = {0x1B, 0x64, 0x04};
// GS V 66 0: feed to the cutter and cut partially.
constexpr std::uint8_t CUT[] = {0x1D, 0x56, 0x42, 0x00};

void append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

std::uint32_t paper_width_dots(std::uint8_t paper_mm) { return paper_mm >= 80 ? 576 : 384; }

// A decoding error can come after on_size and some rows have been delivered, so a caller must
// discard what it collected when this fails.
Result<DotRows> render_dot_rows(std::span<const std::uint8_t> image, std::uint8_t paper_mm,
                                const std::function<void(const DotRows&)>& on_size, const DotRowSink& sink) {
    auto reader = PngRowReader::open(image);
    if (!reader) return fail(messages::unreadable_receipt(reader.error()));

    const std::uint32_t w = reader->width();
    const std::uint32_t h = reader->height();
    DotRows size;
    size.width = paper_width_dots(paper_mm);
    // Keeps the aspect ratio, rounded down but at least one row: 1152 x 4800 on 80 mm paper gives
    // 4800 * 576 / 1152 = 2400. The product is formed in 64 bits so that a tall picture cannot
    // overflow it before the limit is checked.
    const std::uint64_t scaled = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(h) * size.width / w);
    if (scaled > MAX_RECEIPT_ROWS) {
        return fail(messages::unreadable_receipt("image too tall for a receipt (" + std::to_string(scaled) +
                                                 " rows; at most " + std::to_string(MAX_RECEIPT_ROWS) + ")"));
    }
    size.height = static_cast<std::uint32_t>(scaled);
    on_size(size);

    DotWriter dots(size.width, sink);
    std::optional<ReceiptScaler> scaler;
    // A picture already at paper width goes straight to the ditherer, which avoids the resampling
    // work.
    if (w != size.width || h != size.height) {
        // The callback refers to `dots`, which is declared before the scaler and so outlives it.
        scaler.emplace(w, h, size.width, size.height, [&](std::span<const std::uint8_t> row) { dots.push_row(row); });
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        auto row = reader->next_row();
        if (!row) return fail(messages::unreadable_receipt(row.error()));
        if (scaler) {
            scaler->push_row(*row);
        } else {
            dots.push_row(*row);
        }
    }
    dots.finish();
    return size;
}

Result<Bytes> encode_receipt(std::span<const std::uint8_t> image, std::uint8_t paper_mm, Cut cut) {
    Bytes out;
    std::uint32_t row_bytes = 0;
    std::uint32_t height = 0;
    std::uint32_t row = 0;
    const auto on_size = [&](const DotRows& size) {
        row_bytes = size.width / 8;
        height = size.height;
        // Rounds up so that a short last band counts: 300 rows give (300 + 127) / 128 = 3 bands,
        // each with an 8-byte header.
        const std::size_t bands = (height + BAND_ROWS - 1) / BAND_ROWS;
        out.reserve(sizeof ESC_INIT + bands * 8 + static_cast<std::size_t>(row_bytes) * height + sizeof FEED +
                    sizeof CUT);
        append(out, ESC_INIT);
    };
    const auto sink = [&](std::span<const std::uint8_t> packed) {
        // A header opens each band and announces how many rows follow. For 300 rows the bands
        // start at rows 0, 128 and 256 and announce 128, 128 and 44; the count must match the
        // data, or the printer would take later commands for picture bytes.
        if (row % BAND_ROWS == 0) {
            // GS v 0, mode 0: raster bit image, bytes per row and rows, little-endian.
            const std::uint32_t rows = std::min(BAND_ROWS, height - row);
            const std::uint8_t header[] = {0x1D,
                                           0x76,
                                           0x30,
                                           0x00,
                                           static_cast<std::uint8_t>(row_bytes & 0xFF),
                                           static_cast<std::uint8_t>(row_bytes >> 8),
                                           static_cast<std::uint8_t>(rows & 0xFF),
                                           static_cast<std::uint8_t>(rows >> 8)};
            append(out, header);
        }
        append(out, packed);
        ++row;
    };
    auto rendered = render_dot_rows(image, paper_mm, on_size, sink);
    // The partly filled buffer is dropped here, so a caller never gets half a receipt.
    if (!rendered) return tl::unexpected(rendered.error());
    append(out, FEED);
    if (cut == Cut::Yes) append(out, CUT);
    return out;
}

}  // namespace qova::print
