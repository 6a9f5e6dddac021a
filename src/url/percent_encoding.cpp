/*
 * Escapes text one code point at a time and undoes it one byte at a time. Encoding asks
 * in_encode_set whether a code point may stay; if not, each of its UTF-8 bytes becomes an escape.
 * Decoding consults no set, and its result need not be valid UTF-8.
 */
#include "url/percent_encoding.hpp"

#include "url/unicode.hpp"

namespace qova::url {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Needs a c that is_hex accepts, since anything else falls through to the uppercase case.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool in_set(char32_t c, std::u32string_view extra) { return extra.find(c) != std::u32string_view::npos; }

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
    // Shared by all sets, so a code point kept as it is always fits in one char.
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return in_set(c, U" \"<>`");
        case EncodeSet::Query:
            return in_set(c, U" \"#<>");
        case EncodeSet::SpecialQuery:
            return in_set(c, U" \"#<>'");
        case EncodeSet::Path:
            return in_set(c, U" \"#<>?^`{}");
        case EncodeSet::Userinfo:
            return in_set(c, U" \"#<>?^`{}/:;=@[\\]|");
        // From here on '%' is encoded too, so "%20" becomes "%2520"; the sets above leave existing
        // escapes alone.
        case EncodeSet::Component:
            return in_set(c, U" \"#<>?^`{}/:;=@[\\]|$%&+,");
        case EncodeSet::FormUrlencoded:
            return in_set(c, U" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~");
    }
    return true;
}

void percent_encode_append(std::string& out, char32_t c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string bytes;
    utf8_append(bytes, c);
    // Unsigned keeps byte >> 4 within HEX: U+00E9 is C3 A9 and gives "%C3%A9".
    for (unsigned char byte : bytes) {
        out.push_back('%');
        out.push_back(HEX[byte >> 4]);
        out.push_back(HEX[byte & 0x0F]);
    }
}

std::string percent_encode(std::string_view utf8, EncodeSet set) {
    std::string out;
    out.reserve(utf8.size());
    // Malformed input arrives as U+FFFD and comes out as "%EF%BF%BD".
    for (char32_t c : utf8_decode(utf8)) percent_encode_append(out, c, set);
    return out;
}

std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && is_hex(bytes[i + 1]) && is_hex(bytes[i + 2])) {
            out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
            // Skipping both digits keeps decoding to one pass: "%2541" gives "%41", not "A".
            i += 2;
        } else {
            out.push_back(bytes[i]);
        }
    }
    return out;
}

}  // namespace qova::url
