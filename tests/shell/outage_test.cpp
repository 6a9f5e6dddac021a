/*
 * Covers what the shell needs after a page fails to load: whether the failure counts as a network
 * one, which address may be returned to, and a loader page that carries this address. The parts
 * are tested one by one, but they fit together: the return address is optional, and the loader
 * page accepts a start without one.
 */
#include "shell/outage.hpp"

#include <gtest/gtest.h>

#include <string>

#include "recording_opener.hpp"
#include "shell/navigation_policy.hpp"

namespace {

using namespace qova;
using platform::LoadErrorKind;

TEST(Outage, OnlyFailuresOnTheWayToTheServerCount) {
    const std::pair<LoadErrorKind, bool> cases[] = {
        {LoadErrorKind::HostNotFound, true}, {LoadErrorKind::Unreachable, true},  {LoadErrorKind::Refused, true},
        {LoadErrorKind::Reset, true},        {LoadErrorKind::Disconnected, true}, {LoadErrorKind::TimedOut, true},
        {LoadErrorKind::Tls, true},          {LoadErrorKind::Cancelled, false},   {LoadErrorKind::Other, false},
    };
    for (const auto& [kind, network] : cases) {
        // The cast makes the trace print the kind as a number.
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(shell::is_network_failure(kind), network);
    }
}

// The way back is the address that failed, whole, and only one the window may show.
TEST(Outage, ReturnAddressIsOnlyOneTheWindowMayShow) {
    // The expected text is the parsed address written out again: the host in lower case, the
    // default port 443 dropped, an empty path turned into `/`, query and fragment kept.
    const std::pair<const char*, const char*> cases[] = {
        {"https://qovashop.id/kasir?meja=4&tab=bayar#struk", "https://qovashop.id/kasir?meja=4&tab=bayar#struk"},
        {"https://QOVASHOP.id:443/laporan/harian", "https://qovashop.id/laporan/harian"},
        {"https://qovashop.id", "https://qovashop.id/"},
        {"https://accounts.google.com/o/oauth2/v2/auth?x=1", "https://accounts.google.com/o/oauth2/v2/auth?x=1"},
        {"http://qovashop.id/kasir", nullptr},
        {"https://evil.qovashop.id/kasir", nullptr},
        {"https://example.com/kasir", nullptr},
        {"http://accounts.google.com/", nullptr},
        {"https://sub.accounts.google.com/", nullptr},
        {"qova://app/index.html", nullptr},
        {"https://app.qova.invalid/index.html", nullptr},
        {"about:blank", nullptr},
        {"blob:https://qovashop.id/1", nullptr},
        {"data:text/html,hi", nullptr},
        {"javascript:alert(1)", nullptr},
        {"", nullptr},
    };
    for (const auto& [failed, back] : cases) {
        SCOPED_TRACE(failed);
        test_support::RecordingOpener opener;
        const shell::NavigationPolicy policy(*url::parse("https://qovashop.id"), opener);
        const auto address = policy.return_address(failed);
        if (back) {
            EXPECT_EQ(address, std::string(back));
        } else {
            EXPECT_EQ(address, std::nullopt);
        }
        // Asking for a way back has no side effect, even for a foreign site that would be handed
        // over as a window's document.
        EXPECT_TRUE(opener.opened.empty());
    }
}

TEST(Outage, LoaderPageCarriesItsStartAsScriptData) {
    const std::string page = "<script>var start = /*__QOVA_LOADER_START__*/null; go(start);</script>";
    // The marker is replaced together with the `null` behind it, so the unfilled page is valid
    // script too and simply starts with null.
    EXPECT_EQ(shell::loader_page(page, {std::string("https://qovashop.id/kasir?a=1&b=2#x"), true}),
              R"(<script>var start = {"destination":"https://qovashop.id/kasir?a=1&b=2#x","offline":true}; )"
              R"(go(start);</script>)");
    // Without a destination the key is left out, not written as null.
    EXPECT_EQ(shell::loader_page(page, {std::nullopt, true}),
              R"(<script>var start = {"offline":true}; go(start);</script>)");
    // Nothing an address holds can end the script element or step out of the string.
    const auto hostile =
        shell::loader_page(page, {std::string("https://qovashop.id/#</script><script>x()\"\u2028"), false});
    EXPECT_EQ(hostile.find("</script><script>x()"), std::string::npos);
    EXPECT_NE(hostile.find(R"(\u003c/script>\u003cscript>x()\"\u2028)"), std::string::npos);
    // 9 is the length of `</script>`: the page's own closing tag still stands at the very end.
    EXPECT_EQ(hostile.rfind("</script>"), hostile.size() - 9);
}

}  // namespace
