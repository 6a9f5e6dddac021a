#include <gtest/gtest.h>

#include <string>

#include "url/host.hpp"

namespace {

using qova::url::domain_to_ascii;

// A domain and what domain to ASCII makes of it: its ASCII form, or the failure's text.
struct Case {
    const char* why;
    std::string domain;
    std::string outcome;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Five labels of sixty letters: a name longer than the 253 bytes DNS allows.
std::string long_name() {
    std::string name;
    for (int i = 0; i < 5; ++i) name += "." + repeat('a', 60);
    return name;
}

TEST(UrlHost, DomainToAsciiAcceptsWhatTheUrlStandardsOptionsAllow) {
    const Case cases[] = {
        // CheckHyphens=false.
        {"hyphens in third and fourth place", "ab--\u00FC", "xn--ab---3ra"},
        {"leading hyphen", "-\u00FC", "xn----eha"},
        {"trailing hyphen", "\u00FC-", "xn----dha"},
        // VerifyDnsLength=false.
        {"label over 63 bytes", "\u00FC" + repeat('a', 70), "xn--" + repeat('a', 70) + "-tgh"},
        {"name over 253 bytes", "\u00FC" + long_name(), "xn--tda" + long_name()},
        {"empty labels", "\u00FC..a.", "xn--tda..a."},
        // Valid in UTS #46 though IDNA2008 disallows them.
        {"snowman", "\u2603", "xn--n3h"},
        {"hot beverage", "\u2615", "xn--53h"},
        {"inverted exclamation mark", "\u00A1", "xn--7a"},
        // Nontransitional: deviations are kept, a joiner where CONTEXTJ allows it.
        {"sharp s", "\u00DF", "xn--zca"},
        {"joiner after virama", "\u0915\u094D\u200D", "xn--11b6iy14e"},
        {"upper-case A-label beside a U-label", "\u00FC.XN--TDA", "xn--tda.xn--tda"},
        // ASCII is only lowercased, even where its A-labels do not decode to valid labels.
        {"ASCII", "QovaShop.ID", "qovashop.id"},
        {"ASCII with an A-label of mapped code points", "A.B.C.XN--pokxncvks", "a.b.c.xn--pokxncvks"},
        {"ASCII with an empty A-label", "xn--", "xn--"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto ascii = domain_to_ascii(c.domain);
        ASSERT_TRUE(ascii.has_value()) << ascii.error();
        EXPECT_EQ(*ascii, c.outcome);
    }
}

TEST(UrlHost, DomainToAsciiRefusesWhatTheStandardKeepsChecking) {
    const Case cases[] = {
        {"CheckBidi: a right-to-left letter in a left-to-right label", "a\u05D0.example",
         "invalid international domain name"},
        {"CheckJoiners: a joiner after a letter", "a\u200D.example", "invalid international domain name"},
        {"an A-label that is not Punycode, beside a U-label", "\u00FC.xn--a", "invalid international domain name"},
        {"a label that starts with a combining mark", "\u0301x", "invalid international domain name"},
        {"a disallowed code point", "\uFFFD", "invalid international domain name"},
        {"IDNA-ignored code points only", "\u00AD", "empty host"},
        {"full-width text that maps to \"%41\"", "\uFF05\uFF14\uFF11.com", "invalid domain character"},
        {"a forbidden domain code point in ASCII", "a<b", "invalid domain character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto ascii = domain_to_ascii(c.domain);
        ASSERT_FALSE(ascii.has_value()) << "converted to " << *ascii;
        EXPECT_EQ(ascii.error(), c.outcome);
    }
}

}  // namespace
