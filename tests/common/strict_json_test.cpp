/*
 * Checks a JSON parser that refuses a leading byte order mark and a name repeated within one
 * object, and otherwise agrees with nlohmann's parser. One table lists refused texts with their
 * errors; the other test parses accepted texts both ways and compares the results.
 */
#include "common/strict_json.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qova;

struct Refused {
    const char* what;
    std::string text;
    std::string error;  // the whole text; for the parser's own errors, how it begins
};

TEST(StrictJson, ByteOrderMarksAndRepeatedNamesAreRefused) {
    const Refused cases[] = {
        {"mark before an object", "\xEF\xBB\xBF{\"a\": 1}", "a byte order mark before the JSON text"},
        {"mark before an array", "\xEF\xBB\xBF[]", "a byte order mark before the JSON text"},
        {"mark after whitespace", " \xEF\xBB\xBF[]", "parse error at line 1, column 2: "},
        {"top-level name twice", R"({"a": 1, "b": 2, "a": 3})", "duplicate key \"a\""},
        {"twice with the same value", R"({"a": 1, "a": 1})", "duplicate key \"a\""},
        {"twice in a nested object", R"([{"x": {"kind": "a", "kind": "b"}}])", "duplicate key \"kind\""},
        {"escaped spelling of the same name", R"({"ab": 1, "a\u0062": 2})", "duplicate key \"ab\""},
        {"not JSON", "{\"a\": 1,\n \"b\"}", "parse error at line 2, column 5: "},
        {"trailing text", "[] x", "parse error at line 1, column 4: "},
        {"empty", "", "parse error at line 1, column 1: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = parse_strict_json(c.text);
        ASSERT_FALSE(parsed.has_value());
        // For syntax errors only the position prefix is compared, which leaves the rest of the
        // parser's wording free. In "[] x", for example, the stray x is at column 4.
        if (c.error.starts_with("parse error")) {
            EXPECT_EQ(parsed.error().substr(0, c.error.size()), c.error) << parsed.error();
        } else {
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

TEST(StrictJson, ReadsWhatTheOrdinaryParserReads) {
    // Equal names in different objects are fine; keys keep their order, and the values
    // come out exactly as nlohmann's own builder makes them.
    for (const char* text : {
             R"( {"b": [1, -2, 3.5e2, "t\u00e9ks", true, false, null], "a": {"b": {}, "c": []}} )",
             R"([{"email": "a", "name": null}, {"email": "b", "name": "B"}])",
             "\t\r\n\"\\u0000\"\n",
             "[[[[{\"k\": [[{}]]}]]]]",
             "18446744073709551615",
             "-9223372036854775808",
         }) {
        SCOPED_TRACE(text);
        const auto parsed = parse_strict_json(text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->dump(), Json::parse(text).dump());
        // Equal dumps can hide a different number type, since signed and unsigned values print
        // alike. The two long integers, 2^64 - 1 and -2^63, sit at the ends of the 64-bit ranges.
        EXPECT_EQ(parsed->type(), Json::parse(text).type());
    }
    // An object sorted by key would begin with "a".
    EXPECT_EQ(parse_strict_json(R"({"z": 1, "a": 2})")->begin().key(), "z");
}

}  // namespace
