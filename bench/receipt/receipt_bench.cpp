// Warm medians of encode_receipt and of PNG decoding alone, for the share of the time
// spent decoding. Usage: receipt_bench IN.png PAPER_MM ITERATIONS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "print/escpos/escpos.hpp"
#include "print/escpos/png_rows.hpp"

namespace {

// Calls the work once untimed to warm up, then times each pass. An even count gives the upper of
// the middle two: 1, 2, 3, 4 gives 3. Needs at least one iteration.
template <class F>
double median_ms(int iterations, F work) {
    work();
    std::vector<double> times;
    for (int i = 0; i < iterations; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: receipt_bench IN.png PAPER_MM ITERATIONS\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto paper = static_cast<std::uint8_t>(std::atoi(argv[2]));
    const int iterations = std::atoi(argv[3]);

    std::size_t size = 0;
    const double encode = median_ms(iterations, [&] {
        auto out = qova::print::encode_receipt(png, paper, qova::print::Cut::Yes);
        // A failed pass would end early and pull the median down, so it stops the program instead.
        if (!out) std::abort();
        size = out->size();
    });
    // Opens a new reader on each pass, since the rows are consumed in order, and drops every row.
    // Printed beside the encoding time: 8.00 and 2.00 mean a quarter goes to decoding.
    const double decode = median_ms(iterations, [&] {
        auto reader = qova::print::PngRowReader::open(png);
        if (!reader) std::abort();
        for (std::uint32_t y = 0; y < reader->height(); ++y) {
            if (!reader->next_row()) std::abort();
        }
    });
    std::printf("%.2f %.2f %zu\n", encode, decode, size);
    return 0;
}
