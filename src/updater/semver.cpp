/*
 * Parses version texts strictly and orders them, so the updater can tell whether an offer is newer
 * than the installed program. Parsing peels the text from the right, build metadata first, then
 * pre-release, then the three numbers, and fails on the first bad part. Comparison relies on what
 * parsing guarantees about numeric identifiers, so a Version filled in by hand must keep the same
 * rules.
 */
#include "updater/semver.hpp"

#include <algorithm>

namespace qova::updater {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Gives at least one part and keeps empty ones: "1..2" gives "1", "" and "2". The callers' checks
// then refuse the empty part, which is how "1.2.3-" fails too.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = s.find(separator, start);
        parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

Result<std::uint64_t> numeric(std::string_view s) {
    // SemVer 2: no leading zeros in numeric identifiers.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return fail("invalid version number");
    // Cannot throw: 19 digits reach at most 9999999999999999999, below the 64-bit limit of
    // 18446744073709551615. Longer numbers were refused above.
    return std::stoull(std::string(s));
}

}  // namespace

std::string Version::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
    if (!build.empty()) out += "+" + build;
    return out;
}

Result<Version> parse_version(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    Version version;
    // Must come before the search for a dash, since build metadata may contain one: "1.2.3+a-b"
    // has build "a-b" and no pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        for (auto part : split(version.build, '.')) {
            if (!is_identifier(part)) return fail("invalid build metadata in version");
        }
        text = text.substr(0, plus);
    }
    // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-a-b" has the
    // single identifier "a-b".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) {
                return fail("invalid pre-release in version");
            }
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return fail("version must have three numbers: " + std::string(text));
    auto major = numeric(core[0]);
    auto minor = numeric(core[1]);
    auto patch = numeric(core[2]);
    if (!major || !minor || !patch) return fail("invalid version number");
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    // A version without pre-release has the higher precedence.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
        const auto& x = a.pre_release[i];
        const auto& y = b.pre_release[i];
        const bool xn = is_digits(x);
        const bool yn = is_digits(y);
        std::strong_ordering c = std::strong_ordering::equal;
        if (xn && yn) {
            // Without leading zeros the longer number is the greater, and equal lengths compare
            // digit by digit. So "9" sorts before "10", and identifiers too long for 64 bits need
            // no conversion.
            c = x.size() != y.size() ? x.size() <=> y.size() : x <=> y;
        } else if (xn != yn) {
            c = xn ? std::strong_ordering::less : std::strong_ordering::greater;  // numbers sort first
        } else {
            c = x <=> y;
        }
        if (c != 0) return c;
    }
    // All shared identifiers are equal here, so the longer list wins: 1.0.0-alpha comes before
    // 1.0.0-alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace qova::updater
