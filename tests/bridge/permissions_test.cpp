/*
 * Checks who may call which command. The command table yields the permission names and the
 * manifest, grant_remote_commands turns an origin into a grant over those names, and a
 * PermissionAuthority holding such grants decides each call from the command, window, page kind
 * and origin. The tests follow that path, then cover grants that must be refused when added and a
 * deny grant laid over an allow grant.
 */
#include "bridge/permissions.hpp"

#include <gtest/gtest.h>

#include "bridge/command_table.hpp"

namespace {

using namespace qova::bridge;

PermissionAuthority production_authority() {
    PermissionAuthority authority;
    const auto prod = qova::url::parse("https://qovashop.id");
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so do
    // not compile in a function that returns one.
    EXPECT_TRUE(authority.add(grant_remote_commands(*prod)).has_value());
    return authority;
}

TEST(CommandTable, PermissionsFollowTheTableOrderAndNaming) {
    const std::vector<std::string> expected = {
        "allow-app-info",           "allow-toggle-fullscreen", "allow-open-external", "allow-auth-start",
        "allow-auth-poll",          "allow-auth-cancel",       "allow-auth-submit",   "allow-printer-config-get",
        "allow-printer-config-set", "allow-printer-list",      "allow-print-raster",  "allow-open-drawer",
        "allow-update-check",       "allow-pin-accounts",      "allow-pin-save",      "allow-pin-secret",
        "allow-pin-forget"};
    // Vector equality pins the order as well as the names, so a command inserted into the table
    // moves every later entry here.
    EXPECT_EQ(command_permissions(), expected);
    const auto manifest = permission_manifest();
    // Two entries, allow and deny, for each of the 17 commands. This is an ASSERT because index 21
    // is read next.
    ASSERT_EQ(manifest.size(), 34u);
    // print-raster is at index 10 in the list above, so with allow and deny side by side its deny
    // entry is at 2 * 10 + 1 = 21.
    EXPECT_EQ(manifest[21].identifier, "deny-print-raster");
    EXPECT_FALSE(manifest[21].allows);
    EXPECT_EQ(manifest[21].command, "print_raster");
}

TEST(Grant, CoversTheProductionOriginTheLoaderPageAndTheMainWindow) {
    const auto grant = grant_remote_commands(*qova::url::parse("https://qovashop.id"));
    EXPECT_EQ(grant.identifier, "pos-remote");
    EXPECT_EQ(grant.remote_urls, std::vector<std::string>{"https://qovashop.id/*"});
    EXPECT_TRUE(grant.local_pages);
    EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
    EXPECT_EQ(grant.permissions, command_permissions());

    const auto local = grant_remote_commands(*qova::url::parse("http://127.0.0.1:8123"));
    // A port that is not the scheme's default stays in the pattern.
    EXPECT_EQ(local.remote_urls, std::vector<std::string>{"http://127.0.0.1:8123/*"});
}

struct PermissionCase {
    const char* what;
    const char* command;
    const char* window;
    bool local_page;
    const char* origin;
    bool allowed;
};

TEST(Permissions, OnlyTheProductionOriginAndEmbeddedPagesInMainMayCall) {
    // Hosts match in any letter case and an explicit :443 equals the https default, but command
    // names are case-sensitive. An empty origin passes only with local_page set, and even a local
    // page is refused outside the main window.
    const PermissionCase cases[] = {
        {"production origin", "app_info", "main", false, "https://qovashop.id", true},
        {"explicit default port", "print_raster", "main", false, "https://qovashop.id:443", true},
        {"host letter case", "pin_secret", "main", false, "https://QovaShop.ID", true},
        {"loader page", "app_info", "main", true, "", true},
        {"command in other letter case", "APP_INFO", "main", false, "https://qovashop.id", false},
        {"command not in the table", "shell_execute", "main", false, "https://qovashop.id", false},
        {"a facility's own command", "plugin:opener|open_url", "main", false, "https://qovashop.id", false},
        {"other scheme", "app_info", "main", false, "http://qovashop.id", false},
        {"other port", "app_info", "main", false, "https://qovashop.id:8443", false},
        {"subdomain", "app_info", "main", false, "https://www.qovashop.id", false},
        {"look-alike host", "app_info", "main", false, "https://qovashop.id.example.com", false},
        {"allow-listed host", "app_info", "main", false, "https://www.youtube.com", false},
        {"opaque origin", "app_info", "main", false, "null", false},
        {"no origin", "app_info", "main", false, "", false},
        {"credentials are no origin", "app_info", "main", false, "https://x@qovashop.id", false},
        {"a URL with a path is no origin", "app_info", "main", false, "https://qovashop.id/kasir", false},
        {"other window", "app_info", "popup", false, "https://qovashop.id", false},
        {"loader page in another window", "app_info", "popup", true, "", false},
    };
    const auto authority = production_authority();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = authority.check(c.command, Caller{c.window, c.local_page, c.origin});
        EXPECT_EQ(result.has_value(), c.allowed);
        if (!c.allowed) {
            // The refusal has one wording whatever the reason, and repeats the command just as it
            // was sent, so "APP_INFO" keeps its capitals.
            EXPECT_EQ(result.error(), std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

TEST(Permissions, AGrantWithAnUnknownPermissionOrPatternIsRefused) {
    PermissionAuthority authority;
    auto grant = grant_remote_commands(*qova::url::parse("https://qovashop.id"));
    // One unknown name among otherwise valid permissions is enough to refuse the whole grant.
    grant.permissions.push_back("allow-shell-execute");
    EXPECT_FALSE(authority.add(grant).has_value());

    // Built afresh, so that the unknown permission added above cannot be the cause of the second
    // refusal.
    grant = grant_remote_commands(*qova::url::parse("https://qovashop.id"));
    grant.remote_urls = {"https://qovashop.id/kasir/*"};
    EXPECT_FALSE(authority.add(grant).has_value());
}

TEST(Permissions, DenyWinsOverAllow) {
    auto authority = production_authority();
    auto deny = grant_remote_commands(*qova::url::parse("https://qovashop.id"));
    // Windows and URLs stay those of the allow grant, so both grants apply to the same caller and
    // only the deny can settle the outcome.
    deny.permissions = {"deny-pin-secret"};
    ASSERT_TRUE(authority.add(deny).has_value());
    const Caller caller{"main", false, "https://qovashop.id"};
    EXPECT_FALSE(authority.check("pin_secret", caller).has_value());
    // The deny reaches only the command it names; a neighbouring one stays allowed.
    EXPECT_TRUE(authority.check("pin_save", caller).has_value());
}

}  // namespace
