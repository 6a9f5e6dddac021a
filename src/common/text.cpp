/*
 * Trims Unicode white space from the ends of UTF-8 text and fills placeholders in a string in
 * place. Trimming works in from both ends through one shared decoder and returns a view into the
 * caller's bytes, so the result lasts only as long as they do.
 */
#include "common/text.hpp"

#include <cstdint>

namespace qova {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence at `i`; anything else counts as one
// non-space unit so that malformed text is never trimmed into.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    length = 1;
    if (b0 < 0x80) return b0;
    // A continuation byte gets 0 here, so a stray 0x85 is not mistaken for U+0085.
    const std::size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (need == 0 || i + need > s.size()) return 0xFFFD;
    // Keeps the lead byte's payload: for three bytes the mask is 0x3F >> 2 = 0x0F, so 0xE3 gives
    // 3.
    char32_t c = b0 & (0x3F >> (need - 1));
    for (std::size_t k = 1; k < need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (b & 0x3F);
    }
    length = need;
    return c;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!is_white_space(decode_at(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t length = 0;
        const char32_t c = decode_at(text, start, length);
        // A sequence that stops short of `end` leaves malformed bytes behind it, so trimming stops
        // there.
        if (start + length != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

void fill_placeholder(std::string& text, std::string_view placeholder, std::string_view with) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + with.size())) {
        text.replace(at, placeholder.size(), with);
    }
}

}  // namespace qova
