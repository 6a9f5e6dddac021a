// Runs the web-platform-tests URL vectors: every *.json file in the data directory
// ($QOVA_URL_TESTDATA, or the copy in wpt/ beside this file). Two formats are understood:
// the URL parsing vectors (input, base, failure or components) and the percent-encoding
// vectors (input, output per encoding; only UTF-8 concerns us).

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qova::url::Url;

// Vectors this build cannot pass, by input, with the reason. A character on which the system ICU's
// Unicode version and the vectors' disagree would be listed here; with ICU 72 there is none.
const std::map<std::string, std::string>& known_differences() {
    static const std::map<std::string, std::string> table = {};
    return table;
}

fs::path data_directory() {
    if (const char* dir = std::getenv("QOVA_URL_TESTDATA"); dir && *dir) return dir;
    return QOVA_DEFAULT_URL_TESTDATA;
}

struct Counts {
    int run = 0;
    int skipped = 0;
};

void check_parsing_vector(const json& vector) {
    const auto input = vector.at("input").get<std::string>();
    SCOPED_TRACE("input: " + vector.at("input").dump() + " base: " + vector.value("base", json()).dump());

    std::optional<Url> base;
    if (vector.contains("base") && !vector.at("base").is_null()) {
        auto parsed_base = qova::url::parse(vector.at("base").get<std::string>());
        // A base that does not parse leaves nothing to resolve against: the case must expect failure.
        if (!parsed_base) {
            EXPECT_TRUE(vector.value("failure", false)) << "base does not parse: " << parsed_base.error();
            return;
        }
        base = std::move(*parsed_base);
    }
    const auto result = qova::url::parse(input, base ? &*base : nullptr);
    if (vector.value("failure", false)) {
        EXPECT_FALSE(result.has_value()) << "parsed as " << result->href();
        return;
    }
    ASSERT_TRUE(result.has_value()) << "failed: " << result.error();
    const Url& url = *result;
    EXPECT_EQ(url.href(), vector.at("href").get<std::string>());
    EXPECT_EQ(url.protocol(), vector.at("protocol").get<std::string>());
    EXPECT_EQ(url.username, vector.at("username").get<std::string>());
    EXPECT_EQ(url.password, vector.at("password").get<std::string>());
    EXPECT_EQ(url.host_and_port(), vector.at("host").get<std::string>());
    EXPECT_EQ(url.hostname(), vector.at("hostname").get<std::string>());
    EXPECT_EQ(url.port_text(), vector.at("port").get<std::string>());
    EXPECT_EQ(url.pathname(), vector.at("pathname").get<std::string>());
    EXPECT_EQ(url.search(), vector.at("search").get<std::string>());
    EXPECT_EQ(url.hash(), vector.at("hash").get<std::string>());
    if (vector.contains("origin")) {
        EXPECT_EQ(url.origin().serialize(), vector.at("origin").get<std::string>());
    }
    if (vector.contains("searchParams")) {
        const auto pairs = qova::url::parse_form_urlencoded(url.query.value_or(""));
        EXPECT_EQ(qova::url::serialize_form_urlencoded(pairs), vector.at("searchParams").get<std::string>());
    }
    // The serialisation is stable: parsing it again gives the same URL.
    const auto reparsed = qova::url::parse(url.href());
    ASSERT_TRUE(reparsed.has_value()) << reparsed.error();
    EXPECT_EQ(reparsed->href(), url.href());
}

void check_percent_encoding_vector(const json& vector) {
    const auto& output = vector.at("output");
    if (!output.contains("utf-8")) return;
    const auto input = vector.at("input").get<std::string>();
    const auto expected = output.at("utf-8").get<std::string>();
    SCOPED_TRACE("percent-encoding input: " + vector.at("input").dump());
    const auto url = qova::url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->search(), "?" + expected);
    EXPECT_EQ(url->hash(), "#" + expected);
}

TEST(UrlWpt, ABaseThatDoesNotParseMeansTheCaseExpectsFailure) {
    check_parsing_vector(json::parse(R"({"input": "x", "base": "not a URL", "failure": true})"));
    EXPECT_NONFATAL_FAILURE(check_parsing_vector(json::parse(R"({"input": "x", "base": "not a URL", "href": "x"})")),
                            "base does not parse");
}

TEST(UrlWpt, EveryVectorInTheDataDirectoryPasses) {
    const fs::path directory = data_directory();
    ASSERT_TRUE(fs::is_directory(directory)) << "no URL test data at " << directory;
    Counts counts;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().extension() != ".json") continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path());
        const json vectors = json::parse(in);
        ASSERT_TRUE(vectors.is_array());
        for (const auto& vector : vectors) {
            if (!vector.is_object()) continue;  // comments
            const auto input = vector.at("input").get<std::string>();
            if (known_differences().count(input) != 0) {
                ++counts.skipped;
                continue;
            }
            ++counts.run;
            if (vector.contains("output")) {
                check_percent_encoding_vector(vector);
            } else {
                check_parsing_vector(vector);
            }
        }
    }
    EXPECT_GT(files, 0) << "no *.json files in " << directory;
    std::cout << "URL vectors from " << directory << ": " << counts.run << " ran, " << counts.skipped << " skipped\n";
}

}  // namespace
