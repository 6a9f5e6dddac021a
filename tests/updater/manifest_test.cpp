/*
 * Feeds literal JSON manifests to read_manifest and tells apart its three outcomes: an error, a
 * readable manifest without an offer, and an offer. The cases are built around one installed
 * version, 0.3.1, and one platform key unless the key order itself is under test. The remaining
 * tests take the functions around it one by one: the list of platform keys, the date-time check,
 * and the match between a signature's trusted comment and the offered release.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qova::updater;

// Dereferenced unchecked during static initialisation, so the literal must stay parseable. The
// manifests' versions are chosen around it.
const Version INSTALLED = *parse_version("0.3.1");

// Flattens two levels: an unreadable manifest fails the test at the EXPECT and then comes back as
// nullopt, just like "no update". A test that expects nullopt therefore still notices an error.
std::optional<UpdateOffer> offer(const std::string& json) {
    auto result = read_manifest(json, {"linux-x86_64"}, INSTALLED);
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(std::nullopt);
}

TEST(Manifest, PlatformEntryOrTopLevelUrl) {
    // The Windows entry is a decoy: "w" or "ws" in the result would mean the key was ignored. The
    // leading v of "v0.4.0" is gone from version.text().
    const auto a = offer(R"({"version": "v0.4.0", "notes": "Cepat", "pub_date": "2026-12-01T08:00:00Z",
        "platforms": {"windows-x86_64": {"url": "w", "signature": "ws"},
                      "linux-x86_64": {"url": "https://u/l", "signature": "ls"}}})");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->version.text(), "0.4.0");
    EXPECT_EQ(a->url, "https://u/l");
    EXPECT_EQ(a->signature, "ls");
    EXPECT_EQ(a->notes, "Cepat");

    // Without platforms the top-level url and signature serve, and name stands in for version.
    // Missing notes stay an empty optional, not an empty string.
    const auto b = offer(R"({"name": "0.5.0-rc.1", "url": "https://u/top", "signature": "ts"})");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->url, "https://u/top");
    EXPECT_FALSE(b->notes.has_value());
}

TEST(Manifest, TheWindowsEditionPrefersItsInstallerEntry) {
    const auto keys = manifest_keys("windows", "x86_64");
    // The order of the keys is the order of preference, so the comparison is of the whole list and
    // not of its members.
    ASSERT_EQ(keys, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(manifest_keys("linux", "x86_64"), std::vector<std::string>{"linux-x86_64"});

    struct Case {
        const char* platforms;
        const char* url;  // nullptr: no entry for this build
        const char* key;
    };
    // The first case lists the plain entry first in the JSON, yet the installer entry wins,
    // because the keys decide. In the third the installer entry is a string instead of an object
    // and is passed over for the plain one.
    for (const auto& c : {
             Case{R"({"windows-x86_64": {"url": "plain", "signature": "s"},
                      "windows-x86_64-nsis": {"url": "nsis", "signature": "s"}})",
                  "nsis", "windows-x86_64-nsis"},
             Case{R"({"windows-x86_64": {"url": "plain", "signature": "s"}})", "plain", "windows-x86_64"},
             Case{R"({"windows-x86_64-nsis": "not an entry", "windows-x86_64": {"url": "plain", "signature": "s"}})",
                  "plain", "windows-x86_64"},
             Case{R"({"linux-x86_64": {"url": "l", "signature": "s"}})", nullptr, nullptr},
         }) {
        const auto result =
            read_manifest(std::string(R"({"version": "0.4.0", "platforms": )") + c.platforms + "}", keys, INSTALLED);
        if (c.url == nullptr) {
            ASSERT_FALSE(result.has_value()) << c.platforms;
            EXPECT_EQ(result.error(), "the manifest has no entry for windows-x86_64-nsis or windows-x86_64");
            continue;
        }
        // The outer value says the manifest was readable, the inner one that it offers something
        // newer; both must hold before the double dereference.
        ASSERT_TRUE(result.has_value() && result->has_value()) << c.platforms;
        EXPECT_EQ((*result)->url, c.url);
        EXPECT_EQ((*result)->platform_key, c.key);
    }
}

// Only a strictly higher version is an offer. Build metadata has no rank, so 0.3.1+other-build
// equals 0.3.1, and a candidate such as 0.3.1-rc.9 comes before its final release.
TEST(Manifest, NoUpdateForTheSameOrAnOlderVersion) {
    for (const char* version : {"0.3.1", "v0.3.1", "0.3.1+other-build", "0.3.0", "0.3.1-rc.9"}) {
        EXPECT_FALSE(offer(std::string(R"({"version": ")") + version + R"(", "url": "u", "signature": "s"})"))
            << version;
    }
}

TEST(Manifest, UnreadableManifestsFail) {
    const char* bad[] = {
        "not json",
        R"([])",
        R"({"url": "u", "signature": "s"})",
        R"({"version": "zero", "url": "u", "signature": "s"})",
        R"({"version": "0.4.0", "pub_date": "yesterday", "url": "u", "signature": "s"})",
        R"({"version": "0.4.0", "pub_date": "2026-13-01T00:00:00Z", "url": "u", "signature": "s"})",
        R"({"version": "0.4.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})",
        R"({"version": "0.4.0", "url": "u"})",
        "\xEF\xBB\xBF{\"version\": \"0.4.0\", \"url\": \"u\", \"signature\": \"s\"}",
        R"({"version": "0.4.0", "url": "u", "signature": "s", "signature": "t"})",
        R"({"version": "0.4.0", "platforms": {"linux-x86_64": {"url": "u", "signature": "s", "url": "v"}}})",
    };
    // Calls read_manifest directly, since offer() would report the expected error as a failure.
    for (const char* json : bad) {
        EXPECT_FALSE(read_manifest(json, {"linux-x86_64"}, INSTALLED).has_value()) << json;
    }
    // Both versions are newer than the installed one, so nothing but the repeated key can be the
    // reason for the refusal.
    EXPECT_EQ(read_manifest(R"({"version": "0.4.0", "version": "0.4.1", "url": "u", "signature": "s"})",
                            {"linux-x86_64"}, INSTALLED)
                  .error(),
              "the manifest is not valid JSON: duplicate key \"version\"");
    // rfind with position 0 matches only at the start, which leaves the JSON parser's own wording
    // after the colon open.
    EXPECT_EQ(read_manifest("not json", {"linux-x86_64"}, INSTALLED)
                  .error()
                  .rfind("the manifest is not valid JSON: parse error at line 1, column 2: ", 0),
              0u);
}

TEST(Manifest, Rfc3339DateTimes) {
    for (const char* good : {"2026-12-01T08:00:00Z", "2026-12-01t08:00:00.123+07:00", "2026-12-01 08:00:00-05:30"}) {
        EXPECT_TRUE(is_rfc3339(good)) << good;
    }
    // In order: no time, no offset, an hour out of range, a decimal point without digits, and an
    // offset without its colon.
    for (const char* bad : {"2026-12-01", "2026-12-01T08:00:00", "2026-12-01T25:00:00Z", "2026-12-01T08:00:00.Z",
                            "2026-12-01T08:00:00+0700"}) {
        EXPECT_FALSE(is_rfc3339(bad)) << bad;
    }
}

TEST(Manifest, TheTrustedCommentMustNameTheOfferedReleaseForThisPlatform) {
    // Has both a candidate and a build part, so a comparison that drops either one is caught.
    // Unlike in the version order, +b7 and +b8 count as different here.
    const Version offered = *parse_version("0.4.0-rc.1+b7");
    // What the release instructions' `minisign -t` makes, and the manifest's own spelling.
    for (const char* named : {"QOVA POS 0.4.0-rc.1+b7 linux-x86_64", "QOVA POS v0.4.0-rc.1+b7 linux-x86_64"}) {
        EXPECT_TRUE(comment_names_release(named, offered, "linux-x86_64")) << named;
    }
    const char* other[] = {
        "QOVA POS 0.3.0 linux-x86_64",       // an older release
        "QOVA POS 0.4.0 linux-x86_64",       // the final release, not the candidate
        "QOVA POS 0.4.0-rc.1 linux-x86_64",  // other builds
        "QOVA POS 0.4.0-rc.1+b8 linux-x86_64",
        "QOVA POS 0.4.0-rc.1+b7 linux-aarch64",  // another platform
        "QOVA POS 0.4.0-rc.1+b7 windows-x86_64",
        "QOVA POS 0.4.0-rc.1+b7",
        "QOVA POS 0.4.0-rc.1+b7 linux-x86_64 ",
        "QOVA POS 0.4.0-rc.1+b7 linux-x86_64 lama",
        "QOVA POS  0.4.0-rc.1+b7 linux-x86_64",
        "QOVA POS 0.4.0-rc.1+b7\tlinux-x86_64",
        " QOVA POS 0.4.0-rc.1+b7 linux-x86_64",
        "qova pos 0.4.0-rc.1+b7 linux-x86_64",
        "QOVA 0.4.0-rc.1+b7 linux-x86_64",
        "timestamp:1765432100\tfile:qova-pos\thashed",  // minisign's own comment
        "",
    };
    for (const char* comment : other) {
        EXPECT_FALSE(comment_names_release(comment, offered, "linux-x86_64")) << comment;
    }
}

}  // namespace
