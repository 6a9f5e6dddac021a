/*
 * Converts between a query string and its name and value pairs, keeping their order and any
 * repeated names. Each name and value is decoded or encoded separately, after splitting or before
 * joining, so an escaped "&" or "=" inside one is not taken for a separator.
 */
#include "url/form_urlencoded.hpp"

#include <algorithm>

#include "url/percent_encoding.hpp"
#include "url/unicode.hpp"

namespace qova::url {

namespace {

std::string decode_part(std::string_view raw) {
    std::string text(raw);
    // Must precede percent-decoding, or an escaped plus would turn into a space: "a+b%2Bc" is "a
    // b+c".
    std::replace(text.begin(), text.end(), '+', ' ');
    return utf8_encode(utf8_decode(percent_decode(text)));
}

std::string encode_part(std::string_view text) {
    std::string out;
    for (char32_t c : utf8_decode(text)) {
        if (c == ' ') {
            out.push_back('+');
        } else {
            percent_encode_append(out, c, EncodeSet::FormUrlencoded);
        }
    }
    return out;
}

}  // namespace

QueryPairs parse_form_urlencoded(std::string_view input) {
    QueryPairs pairs;
    std::size_t start = 0;
    while (start <= input.size()) {
        auto end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const auto sequence = input.substr(start, end - start);
        start = end + 1;
        if (sequence.empty()) continue;
        // Only the first "=" splits: "a=b=c" gives "a" and "b=c".
        const auto equals = sequence.find('=');
        if (equals == std::string_view::npos) {
            pairs.emplace_back(decode_part(sequence), std::string());
        } else {
            pairs.emplace_back(decode_part(sequence.substr(0, equals)), decode_part(sequence.substr(equals + 1)));
        }
    }
    return pairs;
}

std::string serialize_form_urlencoded(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Each pair writes at least "=", so `out` is empty only before the first one.
        if (!out.empty()) out += '&';
        out += encode_part(name) + "=" + encode_part(value);
    }
    return out;
}

}  // namespace qova::url
