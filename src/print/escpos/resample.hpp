#pragma once

// Separable triangle-filter resampling, vertical pass first, streamed: source rows go
// in one at a time and finished output rows come out as soon as every source row
// they depend on has arrived. All arithmetic is 32-bit float in a fixed order, so the
// output is the same on every machine.

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace qova::print {

// The source samples one output sample reads, with their normalised weights.
struct FilterSpan {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::size_t weight_offset = 0;
};

struct FilterTable {
    std::vector<FilterSpan> spans;
    std::vector<float> weights;
};

// For each of `target` outputs from `source` inputs: ratio r = source/target,
// s = max(r, 1), centre c = (o + 0.5) r, inputs floor(c - s) .. ceil(c + s) (clamped),
// weight max(0, 1 - |i - (c - 0.5)| / s), normalised by the sum.
FilterTable triangle_filter(std::uint32_t source, std::uint32_t target);

class ReceiptScaler {
public:
    using RowOut = std::function<void(std::span<const std::uint8_t> rgba_row)>;

    ReceiptScaler(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t target_width,
                  std::uint32_t target_height, RowOut out);

    // Source rows in order, source_width x 4 bytes each.
    void push_row(std::span<const std::uint8_t> rgba_row);

private:
    void finish_row(std::vector<float>& accumulated);

    std::uint32_t m_source_width;
    FilterTable m_vertical;
    FilterTable m_horizontal;
    RowOut m_out;
    std::uint32_t m_next_source = 0;
    std::uint32_t m_next_output = 0;
    // Accumulators of the output rows that have started but not yet finished.
    std::deque<std::vector<float>> m_open;
    std::vector<std::vector<float>> m_spare;
    std::vector<float> m_source;
    std::vector<std::uint8_t> m_row;
};

}  // namespace qova::print
