#pragma once

// Which page may call which command. The decision rests only on facts the webview
// engine reports about the frame that sent a request (its window and its origin),
// never on anything the page writes into the request.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "url/url.hpp"

namespace qova::bridge {

// Who sent a request, as the engine reports it.
struct Caller {
    std::string window_label;
    // The frame's document was served from the embedded assets (the loader page).
    bool local_page = false;
    // The frame's origin as the engine serialises it ("https://host", "null", ...).
    std::string origin;
};

struct Grant {
    std::string identifier;
    std::vector<std::string> remote_urls;  // patterns such as "https://qovashop.id/*"
    bool local_pages = false;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
};

// The grant "pos-remote": every command, for the production origin's pages and the
// embedded pages, in the window "main".
Grant grant_remote_commands(const url::Url& prod_url);

class PermissionAuthority {
public:
    // Resolves the grant's permissions against the manifest. An unknown permission or
    // a pattern that is not "<origin>/*" is refused.
    [[nodiscard]] Status add(const Grant& grant);

    // Allowed, or "Command {} not allowed by ACL".
    [[nodiscard]] Status check(std::string_view command, const Caller& caller) const;

private:
    struct ResolvedGrant {
        std::vector<url::Origin> origins;
        bool local_pages;
        std::vector<std::string> windows;
        std::set<std::string, std::less<>> allowed;
        std::set<std::string, std::less<>> denied;
    };
    bool applies(const ResolvedGrant& grant, const Caller& caller) const;

    std::vector<ResolvedGrant> m_grants;
};

}  // namespace qova::bridge
