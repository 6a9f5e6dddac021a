/*
 * Checks URL parsing end to end by feeding text to parse and reading the result back through
 * origin(), hostname() and the query field. Two of the tests walk a table of cases in one loop,
 * with SCOPED_TRACE naming the row that failed. parse gives either a URL or an error text, so the
 * failure cases read error() and the others dereference the result. The last test feeds the form
 * serialiser's output back into the form parser and expects the same pairs.
 */
#include <gtest/gtest.h>

#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace {

using qova::url::parse;

struct OriginCase {
    const char* a;
    const char* b;
    bool same;
};

TEST(UrlOrigin, SameOriginFollowsTheParsedTuple) {
    const OriginCase cases[] = {
        {"https://qovashop.id/kasir", "https://qovashop.id:443/pos/unduh", true},
        {"https://qovashop.id/", "https://QOVASHOP.ID./", false},  // trailing dot is another host
        {"https://qovashop.id/", "https://QovaShop.ID/x?y#z", true},
        {"https://qovashop.id/", "http://qovashop.id/", false},
        {"https://qovashop.id/", "https://qovashop.id:8443/", false},
        {"https://qovashop.id/", "https://www.qovashop.id/", false},
        {"https://qovashop.id/", "https://user:pw@qovashop.id/", true},
        {"http://127.0.0.1:8080/", "http://0x7f.1:8080/", true},
        {"http://[::1]:80/", "http://[0:0::1]/", true},
        {"https://xn--bcher-kva.example/", "https://b\u00FCcher.example/", true},
        {"data:text/html,x", "data:text/html,x", false},  // opaque origins are never the same
        {"file:///tmp/a", "file:///tmp/a", false},
        {"blob:https://qovashop.id/123", "https://qovashop.id/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const auto a = parse(c.a);
        const auto b = parse(c.b);
        // Both sides have to parse before their origins can be compared; the fatal assertion
        // leaves the test rather than dereference a result that holds an error.
        ASSERT_TRUE(a && b);
        // The rows with false matter as much as the others: the two file URLs are the same text,
        // yet their origins must not compare equal.
        EXPECT_EQ(a->origin() == b->origin(), c.same);
    }
}

TEST(UrlOrigin, SerialisationOmitsOnlyTheDefaultPort) {
    EXPECT_EQ(parse("https://qovashop.id:443/kasir")->origin().serialize(), "https://qovashop.id");
    EXPECT_EQ(parse("http://127.0.0.1:8123/kasir")->origin().serialize(), "http://127.0.0.1:8123");
    EXPECT_EQ(parse("mailto:kasir@qovashop.id")->origin().serialize(), "null");
}

TEST(UrlParse, FailuresNameTheValidationError) {
    const std::pair<const char*, const char*> cases[] = {
        {"/kasir", "relative URL without a base"},
        {"https://", "empty host"},
        {"https://qovashop.id:65536/", "invalid port number"},
        {"https://qovashop.id:8o/", "invalid port number"},
        {"https://1.2.3.256/", "invalid IPv4 address"},
        {"https://[1::2::3]/", "invalid IPv6 address"},
        {"https://qova%25shop.id/", "invalid domain character"},
        {"https://a\u200D.example/", "invalid international domain name"},
    };
    for (const auto& [input, error] : cases) {
        SCOPED_TRACE(input);
        const auto url = parse(input);
        ASSERT_FALSE(url.has_value());
        EXPECT_EQ(url.error(), error);
    }
    // A mailto URL parses on its own but has no hierarchy to resolve x against, so the failure
    // comes from the base and not from the input.
    const auto base = parse("mailto:kasir@qovashop.id");
    EXPECT_EQ(parse("x", &*base).error(), "relative URL with a cannot-be-a-base base");
}

TEST(UrlParse, NonSpecialSchemeWithAuthorityKeepsItsQuery) {
    const auto url = parse("dovedod://auth?code=AbC-123_x&state=s%2By+z");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "dovedod");
    EXPECT_EQ(url->hostname(), "auth");
    const auto pairs = qova::url::parse_form_urlencoded(*url->query);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"code", "AbC-123_x"}));
    // In a form-encoded query %2B is a literal plus while a bare plus is a space, so s%2By+z
    // becomes s+y z.
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"state", "s+y z"}));
}

TEST(UrlForm, SerialiserRoundTripsThroughTheParser) {
    const qova::url::QueryPairs pairs = {{"challenge", "a+b/c="}, {"state", "x y&z"}, {"platform", "linux"}};
    const auto text = qova::url::serialize_form_urlencoded(pairs);
    EXPECT_EQ(text, "challenge=a%2Bb%2Fc%3D&state=x+y%26z&platform=linux");
    EXPECT_EQ(qova::url::parse_form_urlencoded(text), pairs);
}

}  // namespace
