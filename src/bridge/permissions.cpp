/*
 * Resolves grants into lookup sets once, then answers command checks from those sets. add() turns
 * URL patterns into origins and sorts permissions into allowed and denied commands. check() skips
 * the grants that applies() rules out for the caller, and passes a command only if a remaining
 * grant allows it and none denies it. Nothing here locks, so add() must not run while another
 * thread is in check().
 */
#include "bridge/permissions.hpp"

#include <algorithm>
#include <cstdlib>

#include "bridge/command_table.hpp"
#include "bridge/messages.hpp"
#include "common/diagnostic_log.hpp"

namespace qova::bridge {

namespace {

// Lowercase ASCII letters, digits and inner hyphens only: "print-raster" passes, while "-print"
// and "print_raster" fail.
bool is_valid_identifier(std::string_view identifier) {
    if (identifier.empty() || identifier.front() == '-' || identifier.back() == '-') return false;
    return std::all_of(identifier.begin(), identifier.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

Grant grant_remote_commands(const url::Url& prod_url) {
    Grant grant;
    grant.identifier = "pos-remote";
    grant.remote_urls = {prod_url.origin().serialize() + "/*"};
    grant.local_pages = true;
    grant.windows = {"main"};
    for (auto& permission : command_permissions()) {
        // A malformed identifier can only come from the compiled-in table.
        if (!is_valid_identifier(permission)) {
            diagnostic("invalid permission identifier '" + permission + "'");
            std::abort();
        }
        grant.permissions.push_back(std::move(permission));
    }
    return grant;
}

Status PermissionAuthority::add(const Grant& grant) {
    // Filled aside and stored only at the end, so a grant refused halfway leaves the authority
    // unchanged.
    ResolvedGrant resolved{{}, grant.local_pages, grant.windows, {}, {}};
    for (const auto& pattern : grant.remote_urls) {
        // Only whole-origin patterns are used; anything else would need a URL pattern
        // language this shell does not have, so it is refused rather than guessed at.
        constexpr std::string_view suffix = "/*";
        if (pattern.size() <= suffix.size() ||
            pattern.compare(pattern.size() - suffix.size(), suffix.size(), suffix) != 0) {
            return fail("unsupported remote URL pattern '" + pattern + "'");
        }
        auto url = url::parse(std::string_view(pattern).substr(0, pattern.size() - 1));
        if (!url || url->origin().is_opaque() || url->pathname() != "/" || url->query || url->fragment) {
            return fail("unsupported remote URL pattern '" + pattern + "'");
        }
        resolved.origins.push_back(url->origin());
    }
    const auto manifest = permission_manifest();
    for (const auto& identifier : grant.permissions) {
        const auto it = std::find_if(manifest.begin(), manifest.end(),
                                     [&](const Permission& p) { return p.identifier == identifier; });
        if (it == manifest.end()) return fail("permission '" + identifier + "' not found in the manifest");
        (it->allows ? resolved.allowed : resolved.denied).emplace(it->command);
    }
    m_grants.push_back(std::move(resolved));
    return {};
}

bool PermissionAuthority::applies(const ResolvedGrant& grant, const Caller& caller) const {
    if (std::find(grant.windows.begin(), grant.windows.end(), caller.window_label) == grant.windows.end()) return false;
    // For a local page the grant's flag alone decides; the origin text is not read.
    if (caller.local_page) return grant.local_pages;
    const auto origin_url = url::parse(caller.origin);
    if (!origin_url) return false;
    const auto origin = origin_url->origin();
    // The engine reports a bare origin; anything with a path, credentials, query or
    // fragment is not one and is refused.
    if (origin_url->href() != origin.serialize() + "/") return false;
    return std::any_of(grant.origins.begin(), grant.origins.end(), [&](const url::Origin& o) { return o == origin; });
}

Status PermissionAuthority::check(std::string_view command, const Caller& caller) const {
    bool allowed = false;
    for (const auto& grant : m_grants) {
        if (!applies(grant, caller)) continue;
        // A denial wins even over an earlier grant's permission, so the loop cannot stop at the
        // first grant that allows the command.
        if (grant.denied.count(command) != 0) return fail(messages::not_allowed(command));
        allowed = allowed || grant.allowed.count(command) != 0;
    }
    // Also reached when no grant applies to the caller: the default is refusal.
    if (!allowed) return fail(messages::not_allowed(command));
    return {};
}

}  // namespace qova::bridge
