#include "updater/manifest.hpp"

#include "common/json.hpp"
#include "common/strict_json.hpp"

namespace qova::updater {

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) return false;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

int number(std::string_view s, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (s[i] - '0');
    return value;
}

Result<std::string> text_field(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return fail(std::string("the manifest has no \"") + key + "\"");
    return it->get<std::string>();
}

}  // namespace

bool is_rfc3339(std::string_view s) {
    // full-date "T" partial-time time-offset
    if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2)) {
        return false;
    }
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
    if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) return false;
    const int month = number(s, 5, 2);
    const int day = number(s, 8, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || number(s, 11, 2) > 23 || number(s, 14, 2) > 59 ||
        number(s, 17, 2) > 60) {
        return false;
    }
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        std::size_t end = at + 1;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        if (end == at + 1) return false;
        at = end;
    }
    const std::string_view offset = s.substr(at);
    if (offset == "Z" || offset == "z") return true;
    return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && digits(offset, 1, 2) && offset[3] == ':' &&
           digits(offset, 4, 2) && number(offset, 1, 2) <= 23 && number(offset, 4, 2) <= 59;
}

// The signature only says that the maker signed this file, not which release it is:
// the maker's own old release offered as a newer version, or the build for another
// platform, verifies just as well, and installing either rolls the shop back or leaves
// a program that cannot start. The trusted comment is covered by the signature, so the
// release instructions put the release's name there, and it must match the offer
// exactly: the fixed prefix, one space between the parts, nothing before or after, the
// platform key spelled as the manifest spells it. The version must be the offered one
// itself, pre-release and build metadata included; it is read like the manifest's
// version, so that "v1.2.3" and "1.2.3" name the same release in both places.
bool comment_names_release(std::string_view comment, const Version& version, std::string_view platform_key) {
    constexpr std::string_view PREFIX = "QOVA POS ";
    if (comment.substr(0, PREFIX.size()) != PREFIX) return false;
    comment.remove_prefix(PREFIX.size());
    const auto space = comment.find(' ');
    if (space == std::string_view::npos || comment.substr(space + 1) != platform_key) return false;
    const auto named = parse_version(comment.substr(0, space));
    return named && named->text() == version.text();
}

std::vector<std::string> manifest_keys(std::string_view platform, std::string_view arch) {
    std::string key = std::string(platform) + "-" + std::string(arch);
    if (platform == "windows") return {key + "-nsis", key};
    return {key};
}

Result<std::optional<UpdateOffer>> read_manifest(std::string_view text, const std::vector<std::string>& platform_keys,
                                                 const Version& installed) {
    auto parsed = parse_strict_json(text);
    if (!parsed) return fail("the manifest is not valid JSON: " + parsed.error());
    const Json manifest = std::move(*parsed);
    if (!manifest.is_object()) return fail("the manifest is not a JSON object");

    auto version_text = text_field(manifest, manifest.contains("version") ? "version" : "name");
    if (!version_text) return fail("the manifest has no \"version\"");
    auto version = parse_version(*version_text);
    if (!version) return fail("invalid version in the manifest: " + version.error());

    if (manifest.contains("pub_date") && !manifest["pub_date"].is_null()) {
        if (!manifest["pub_date"].is_string() || !is_rfc3339(manifest["pub_date"].get<std::string>())) {
            return fail("invalid \"pub_date\" in the manifest");
        }
    }

    UpdateOffer offer;
    offer.version = std::move(*version);
    if (const auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string()) {
        offer.notes = notes->get<std::string>();
    }
    if (platform_keys.empty()) return fail("no build kind to look for in the manifest");
    const Json* entry = &manifest;
    offer.platform_key = platform_keys.front();
    if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        entry = nullptr;
        for (const auto& key : platform_keys) {
            const auto it = platforms->is_object() ? platforms->find(key) : platforms->end();
            if (it != platforms->end() && it->is_object()) {
                entry = &*it;
                offer.platform_key = key;
                break;
            }
        }
        if (entry == nullptr) {
            std::string wanted = platform_keys.front();
            for (std::size_t i = 1; i < platform_keys.size(); ++i) wanted += " or " + platform_keys[i];
            return fail("the manifest has no entry for " + wanted);
        }
    }
    auto url = text_field(*entry, "url");
    if (!url) return tl::unexpected(url.error());
    auto signature = text_field(*entry, "signature");
    if (!signature) return tl::unexpected(signature.error());
    offer.url = std::move(*url);
    offer.signature = std::move(*signature);

    // No downgrade, and nothing to do for the installed version itself.
    if (compare(offer.version, installed) != std::strong_ordering::greater) return std::optional<UpdateOffer>();
    return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace qova::updater
