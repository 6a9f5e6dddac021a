#pragma once

// Semantic Versioning 2.0.0: parsing and precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qova::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::string build;  // ignored for precedence

    std::string text() const;
};

// Leading "v" characters are dropped ("v1.2.3" is 1.2.3).
[[nodiscard]] Result<Version> parse_version(std::string_view text);

// SemVer 11: precedence; build metadata plays no part.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace qova::updater
