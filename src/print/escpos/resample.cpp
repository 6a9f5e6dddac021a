/*
 * Resizes a picture as its rows arrive. Both filter tables are computed up front; each source row
 * is then added, weighted, to every output row whose vertical window covers it. When a window's
 * last source row has been added, finish_row applies the horizontal table and passes the bytes on.
 * Values stay in float between the two passes and are rounded once at the end. All source rows
 * must be pushed, since the bottom output rows depend on the last ones.
 */
#include "print/escpos/resample.hpp"

#include <algorithm>
#include <cmath>

#include "print/escpos/round_byte.hpp"

namespace qova::print {

FilterTable triangle_filter(std::uint32_t source, std::uint32_t target) {
    FilterTable table;
    table.spans.reserve(target);
    const float ratio = static_cast<float>(source) / static_cast<float>(target);
    // When shrinking, the window widens with the ratio so that no source sample is skipped; when
    // enlarging it stays at 1, which interpolates between neighbours.
    const float support = std::max(ratio, 1.0f);
    const auto last = static_cast<std::int64_t>(source) - 1;
    for (std::uint32_t o = 0; o < target; ++o) {
        const float centre = (static_cast<float>(o) + 0.5f) * ratio;
        // The clamps keep the window inside the source and at least one sample wide. For 4 inputs
        // and 2 outputs, output 0 has centre 1 and support 2, so -1 .. 3 becomes samples 0, 1 and
        // 2.
        const auto left = std::clamp(static_cast<std::int64_t>(std::floor(centre - support)), std::int64_t{0}, last);
        const auto right = std::clamp(static_cast<std::int64_t>(std::ceil(centre + support)), left + 1,
                                      static_cast<std::int64_t>(source));
        FilterSpan span{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(right - left),
                        table.weights.size()};
        float sum = 0.0f;
        for (std::int64_t i = left; i < right; ++i) {
            const float w = std::max(0.0f, 1.0f - std::abs(static_cast<float>(i) - (centre - 0.5f)) / support);
            table.weights.push_back(w);
            sum += w;
        }
        // In that example the raw weights 0.75, 0.75 and 0.25 sum to 1.75 and become about 0.43,
        // 0.43 and 0.14. Without this division brightness would shift, most visibly at edges where
        // the window is cut.
        for (std::size_t k = span.weight_offset; k < table.weights.size(); ++k) table.weights[k] /= sum;
        table.spans.push_back(span);
    }
    return table;
}

ReceiptScaler::ReceiptScaler(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t target_width,
                             std::uint32_t target_height, RowOut out)
    : m_source_width(source_width),
      m_vertical(triangle_filter(source_height, target_height)),
      m_horizontal(triangle_filter(source_width, target_width)),
      m_out(std::move(out)),
      m_row(static_cast<std::size_t>(target_width) * 4) {}

void ReceiptScaler::push_row(std::span<const std::uint8_t> rgba_row) {
    const std::uint32_t i = m_next_source++;
    const auto& spans = m_vertical.spans;
    const std::size_t row_floats = static_cast<std::size_t>(m_source_width) * 4;

    // Open every output row whose window starts at this source row.
    while (m_next_output + m_open.size() < spans.size() && spans[m_next_output + m_open.size()].first <= i) {
        // Finished accumulators are reused, which saves an allocation per output row.
        std::vector<float> accumulator;
        if (!m_spare.empty()) {
            accumulator = std::move(m_spare.back());
            m_spare.pop_back();
        }
        accumulator.assign(row_floats, 0.0f);
        m_open.push_back(std::move(accumulator));
    }
    m_source.resize(row_floats);
    for (std::size_t x = 0; x < row_floats; ++x) m_source[x] = static_cast<float>(rgba_row[x]);
    const float* source = m_source.data();
    // m_open[k] belongs to output row m_next_output + k, so both must advance together. Windows
    // overlap: shrinking 4 rows to 2, source rows 1 and 2 feed both outputs.
    for (std::size_t k = 0; k < m_open.size(); ++k) {
        const FilterSpan& span = spans[m_next_output + k];
        if (i < span.first || i >= span.first + span.count) continue;
        const float w = m_vertical.weights[span.weight_offset + (i - span.first)];
        float* acc = m_open[k].data();
        for (std::size_t x = 0; x < row_floats; ++x) acc[x] += source[x] * w;
    }
    // Output rows end in order, since their windows only move down.
    while (!m_open.empty() && spans[m_next_output].first + spans[m_next_output].count == i + 1) {
        // In the same example output 0 leaves after source row 2 and output 1 after row 3.
        finish_row(m_open.front());
        m_spare.push_back(std::move(m_open.front()));
        m_open.pop_front();
        ++m_next_output;
    }
}

void ReceiptScaler::finish_row(std::vector<float>& accumulated) {
    std::uint8_t* out = m_row.data();
    for (const FilterSpan& span : m_horizontal.spans) {
        float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        const float* weights = m_horizontal.weights.data() + span.weight_offset;
        const float* in = accumulated.data() + static_cast<std::size_t>(span.first) * 4;
        for (std::uint32_t k = 0; k < span.count; ++k) {
            for (int c = 0; c < 4; ++c) t[c] += in[k * 4 + c] * weights[k];
        }
        for (int c = 0; c < 4; ++c) *out++ = round_to_byte(t[c]);
    }
    // The receiver gets a view of m_row, which the next output row overwrites.
    m_out(m_row);
}

}  // namespace qova::print
