#include "url/host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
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

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// UTS #46 section 4: CheckHyphens=false, CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=false,
// Transitional_Processing=false. ICU has no switch for CheckHyphens or VerifyDnsLength: it always
// reports what they would refuse, and the caller drops those reports instead.
constexpr std::uint32_t UTS46_OPTIONS =
    UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;

// CheckHyphens=false and VerifyDnsLength=false: hyphens anywhere in a label, empty labels, and
// labels or names longer than DNS allows are no errors for a URL's host.
constexpr std::uint32_t ERRORS_TURNED_OFF = UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LEADING_HYPHEN |
                                            UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_EMPTY_LABEL |
                                            UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// ICU documents an opened instance as safe to use from several threads at once.
const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, decltype(&uidna_close)> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UTS46_OPTIONS, &status);
        if (U_FAILURE(status)) idna = nullptr;
        return std::unique_ptr<UIDNA, decltype(&uidna_close)>(idna, &uidna_close);
    }();
    return instance.get();
}

// UTS #46 section 4.2: ToASCII, with the options above.
Result<std::string> uts46_to_ascii(std::string_view domain) {
    constexpr std::string_view INVALID_IDN = "invalid international domain name";
    const UIDNA* idna = uts46();
    if (idna == nullptr) return fail("international domain names are unavailable (ICU data missing)");
    // ICU counts in int32_t; no host comes near that.
    if (domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2)) {
        return fail(std::string(INVALID_IDN));
    }
    std::string ascii(domain.size() + 16, '\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), ascii.data(),
                                   static_cast<std::int32_t>(ascii.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            ascii.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ERRORS_TURNED_OFF) != 0) return fail(std::string(INVALID_IDN));
        ascii.resize(static_cast<std::size_t>(length));
        return ascii;
    }
}

}  // namespace

// WHATWG URL: domain to ASCII, with beStrict false.
Result<std::string> domain_to_ascii(std::string_view domain) {
    std::string result;
    if (is_ascii(domain)) {
        // An ASCII domain is only lowercased: Unicode ToASCII failing on it is a validation error,
        // not a failure, because hosts with "xn--" labels that do not decode to valid labels are in
        // use and browsers load them. Lowercasing is also all that ToASCII does to ASCII it accepts.
        result.reserve(domain.size());
        for (char c : domain) result += ascii_lower(c);
    } else {
        auto converted = uts46_to_ascii(domain);
        if (!converted) return converted;
        result = std::move(*converted);
    }
    // ToASCII gives the empty string for a domain of IDNA-ignored code points only (U+00AD, say).
    if (result.empty()) return fail("empty host");
    for (char c : result) {
        if (is_forbidden_domain(static_cast<unsigned char>(c))) return fail("invalid domain character");
    }
    return result;
}

// WHATWG URL: host parser.
Result<Host> parse_host(std::string_view input, bool is_opaque) {
    // Step 1.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return fail(std::string(INVALID_IPV6));
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Step 2.
    if (is_opaque) return parse_opaque_host(input);
    // Step 3 asserts what the callers make sure of; a failure here keeps a broken caller harmless.
    if (input.empty()) return fail("empty host");

    // Steps 4 to 6.
    const std::string domain = utf8_encode(utf8_decode(percent_decode(input)));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return tl::unexpected(ascii.error());
    // Steps 7 and 8.
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace qova::url
