#pragma once

// The update manifest the update server publishes (latest.json).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "updater/semver.hpp"

namespace qova::updater {

struct UpdateOffer {
    Version version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
    // The build kind whose entry was taken; the release's signature must name it.
    std::string platform_key;
};

// The manifest entries this build can install, the preferred first. The Windows edition
// installs through its NSIS installer and takes the plain Windows entry when the server
// names no installer kind.
std::vector<std::string> manifest_keys(std::string_view platform, std::string_view arch);

// The offer for this build (the first of `platform_keys` the manifest has an entry for, e.g.
// "linux-x86_64"), or nothing when the
// offered version is not greater than `installed`. Fails on a manifest that cannot be
// read: bad JSON (a byte order mark or a name given twice in one object included), no
// version, a bad "pub_date", no entry for this build.
[[nodiscard]] Result<std::optional<UpdateOffer>> read_manifest(std::string_view json,
                                                               const std::vector<std::string>& platform_keys,
                                                               const Version& installed);

// Whether a release's trusted comment (already verified with its signature) names the
// offered `version` for `platform_key`, as "QOVA POS <version> <platform key>".
bool comment_names_release(std::string_view trusted_comment, const Version& version, std::string_view platform_key);

// RFC 3339 date-time, e.g. 2026-12-01T08:00:00Z or 2026-12-01T08:00:00.5+07:00.
bool is_rfc3339(std::string_view text);

}  // namespace qova::updater
