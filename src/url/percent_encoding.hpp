#pragma once

// WHATWG URL: percent-encoded bytes and the percent-encode sets.

#include <string>
#include <string_view>

namespace qova::url {

enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    FormUrlencoded,
};

bool in_encode_set(char32_t c, EncodeSet set);

// Appends c, UTF-8 percent-encoded with the given set.
void percent_encode_append(std::string& out, char32_t c, EncodeSet set);
std::string percent_encode(std::string_view utf8, EncodeSet set);

// Percent-decodes a byte string; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view bytes);

}  // namespace qova::url
