/*
 * Reads a whole file into memory and turns failures, exceptions included, into an empty optional.
 */
#include "common/file_text.hpp"

#include <fstream>
#include <sstream>

namespace qova {

std::optional<std::string> read_file_text(const std::filesystem::path& path) {
    try {
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        // An empty file sets only failbit on `text`, so the bad() tests still let it return an
        // empty string.
        text << in.rdbuf();
        if (in.bad() || text.bad()) return std::nullopt;
        return std::move(text).str();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace qova
