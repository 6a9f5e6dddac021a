#include "url/host.hpp"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "url/percent_encoding.hpp"
#include "url/unicode.hpp"

namespace qova::url {

namespace {

constexpr std::string_view INVALID_IPV4 = "invalid IPv4 address";
constexpr std::string_view INVALID_IPV6 = "invalid IPv6 address";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_digit(char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_forbidden_host(char32_t c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain(char32_t c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// WHATWG URL: IPv4 number parser. Values beyond 32 bits saturate, which the caller
// rejects exactly as it would the true value.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    constexpr std::uint64_t SATURATED = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex(c)) digit = hex_digit(c);
        if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > SATURATED) value = SATURATED;
    }
    return value;
}

// WHATWG URL: ends in a number checker.
bool ends_in_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty()) {
        bool digits_only = true;
        for (char c : last) digits_only = digits_only && is_ascii_digit(c);
        if (digits_only) return true;
    }
    return parse_ipv4_number(last).has_value();
}

// WHATWG URL: IPv4 parser.
Result<Host> parse_ipv4(std::string_view input) {
    auto parts = split(input, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail(std::string(INVALID_IPV4));
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return fail(std::string(INVALID_IPV4));
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail(std::string(INVALID_IPV4));
    }
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        return fail(std::string(INVALID_IPV4));
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));

    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) text += '.';
    }
    return Host{HostKind::Ipv4, std::move(text)};
}

// WHATWG URL: IPv6 parser, then the IPv6 serializer.
Result<Host> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    const auto fail6 = [] { return fail(std::string(INVALID_IPV6)); };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail6();
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return fail6();
        if (at(p) == ':') {
            if (compress) return fail6();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
            value = value * 16 + static_cast<unsigned>(hex_digit(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail6();
            p -= length;
            if (piece > 6) return fail6();
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail6();
                    }
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return fail6();
                while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
                    const auto number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return fail6();
                    } else {
                        *ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return fail6();
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail6();
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return fail6();
        } else if (at(p) != -1) {
            return fail6();
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        auto swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail6();
    }

    // Compress the first longest run of two or more zero pieces.
    std::optional<std::size_t> run_start;
    std::size_t run_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > run_length) {
            run_start = i;
            run_length = j - i;
        }
        i = (j == i) ? i + 1 : j;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (run_start && i == *run_start) {
            text += (i == 0) ? "::" : ":";
            i += run_length - 1;
            continue;
        }
        std::string digits;
        unsigned value = address[i];
        do {
            digits.insert(digits.begin(), HEX[value & 0xF]);
            value >>= 4;
        } while (value != 0);
        text += digits;
        if (i != 7) text += ':';
    }
    text += ']';
    return Host{HostKind::Ipv6, std::move(text)};
}

// WHATWG URL: opaque-host parser.
Result<Host> parse_opaque_host(std::string_view input) {
    for (char32_t c : utf8_decode(input)) {
        if (is_forbidden_host(c)) return fail("invalid host character");
    }
    return Host{HostKind::Opaque, percent_encode(input, EncodeSet::C0Control)};
}

bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

Result<std::string> idna_label_to_ascii(const std::string& label) {
    char* output = nullptr;
    const int rc = idn2_to_ascii_8z(label.c_str(), &output, IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) return fail("invalid international domain name");
    std::string ascii(output);
    idn2_free(output);
    return ascii;
}

}  // namespace

// UTS #46 ToASCII with CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=false, Transitional_Processing=false, VerifyDnsLength=false.
// Labels are handed to libidn2 one by one so that its DNS length limits do not apply
// to names the URL Standard accepts; the three ideographic full stops are the label
// separators UTS #46 maps to ".".
Result<std::string> domain_to_ascii(std::string_view domain) {
    std::u32string code_points = utf8_decode(domain);
    for (char32_t& c : code_points) {
        if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) c = '.';
    }
    const std::string mapped = utf8_encode(code_points);

    std::string ascii;
    bool first = true;
    for (auto label : split(mapped, '.')) {
        if (!first) ascii += '.';
        first = false;
        bool is_ascii = true;
        for (char c : label) is_ascii = is_ascii && static_cast<unsigned char>(c) < 0x80;
        if (is_ascii) {
            std::string lower;
            for (char c : label) lower += ascii_lower(c);
            // An A-label must be valid Punycode of a valid U-label.
            if (starts_with_ace_prefix(lower)) {
                auto checked = idna_label_to_ascii(lower);
                if (!checked) return checked;
            }
            ascii += lower;
            continue;
        }
        auto converted = idna_label_to_ascii(std::string(label));
        if (!converted) return converted;
        ascii += *converted;
    }
    if (ascii.empty()) return fail("empty host");
    return ascii;
}

// WHATWG URL: host parser.
Result<Host> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return fail(std::string(INVALID_IPV6));
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque) return parse_opaque_host(input);
    if (input.empty()) return fail("empty host");

    const std::string domain = utf8_encode(utf8_decode(percent_decode(input)));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return tl::unexpected(ascii.error());
    for (char c : *ascii) {
        if (is_forbidden_domain(static_cast<unsigned char>(c))) return fail("invalid domain character");
    }
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace qova::url
