/*
 * Reduces a suggested download name to a plain file name and finds a path for it that is not
 * taken. free_download_path does not clean `name` itself, so a page's suggestion has to go through
 * safe_download_name first.
 */
#include "shell/download_target.hpp"

namespace qova::shell {

namespace {

constexpr std::size_t MAX_NAME = 200;

}  // namespace

std::string safe_download_name(std::string_view suggested) {
    // Both separators count on every system: "a/b\c.pdf" gives "c.pdf".
    const auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string name;
    for (const char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        name.push_back(c);
    }
    // A leading dot hides the file; ".." and "." are not names at all.
    const auto start = name.find_first_not_of(". ");
    name = start == std::string::npos ? std::string() : name.substr(start);
    if (name.size() > MAX_NAME) {
        // When a three-byte character starts at byte 199, byte 200 is inside it and the cut moves
        // back to 199.
        std::size_t cut = MAX_NAME;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name.empty() ? "unduhan" : name;
}

std::filesystem::path free_download_path(const std::filesystem::path& dir, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& exists) {
    auto path = dir / name;
    const auto dot = name.rfind('.');
    // Only the last dot starts the extension, and a dot in first place does not: "a.tar.gz"
    // becomes "a.tar (1).gz".
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int n = 1; exists(path); ++n) {
        std::string numbered = stem;
        numbered.append(" (").append(std::to_string(n)).append(")").append(extension);
        path = dir / numbered;
    }
    return path;
}

}  // namespace qova::shell
