/*
 * Checks how a navigation policy rules on an address at three points: when a navigation starts,
 * when a page asks for a new window, and when a document is about to become a window's own. A
 * refusal may also hand an address to the system, which a recording opener notes down instead of
 * opening. The opener's list grows with each hand-off, so the tables build a new opener and policy
 * for each row, while the test of the script limit keeps one pair to count across calls. The last
 * tests cover links opened on request and the messages for failures.
 */
#include "shell/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "recording_opener.hpp"

namespace {

using namespace qova;
using qova::shell::Verdict;

// The verdict and the hand-off are separate expectations, because a refusal does not imply one:
// `tel:` is refused and passed on, `file:` is refused in silence.
struct NavigationCase {
    const char* url;
    Verdict verdict;
    // Holds the text the opener should receive, which can differ from `url`: a space in the path
    // arrives as `%20`.
    const char* handed_to_system;  // nullptr: nothing opened
};

// Which frame a navigation is for is not known yet: web addresses wait for their
// response, the other schemes are decided at once.
TEST(NavigationPolicy, NavigationsKeepWebAddressesForTheFrameAndHandOffTheRest) {
    const NavigationCase cases[] = {
        {"https://qovashop.id/kasir", Verdict::Allow, nullptr},
        {"https://qovashop.id:443/kasir", Verdict::Allow, nullptr},
        {"https://QOVASHOP.id/x", Verdict::Allow, nullptr},
        {"http://qovashop.id/kasir", Verdict::Allow, nullptr},  // decided with its frame
        {"https://www.youtube.com/watch?v=1", Verdict::Allow, nullptr},
        {"https://accounts.google.com/o/oauth2", Verdict::Allow, nullptr},
        {"http://www.youtube.com/", Verdict::Allow, nullptr},
        {"https://m.youtube.com/", Verdict::Allow, nullptr},
        {"https://example.com/a b", Verdict::Allow, nullptr},
        {"about:blank", Verdict::Allow, nullptr},
        {"blob:https://qovashop.id/1", Verdict::Allow, nullptr},
        {"data:text/html,hi", Verdict::Allow, nullptr},
        {"mailto:kasir@qovashop.id", Verdict::Refuse, "mailto:kasir@qovashop.id"},
        {"tel:+62211234", Verdict::Refuse, "tel:+62211234"},
        {"whatsapp://send?text=hi", Verdict::Refuse, "whatsapp://send?text=hi"},
        {"file:///etc/passwd", Verdict::Refuse, nullptr},
        {"dovedod://auth?code=x&state=y", Verdict::Refuse, nullptr},
        {"javascript:alert(1)", Verdict::Refuse, nullptr},
        {"ftp://qovashop.id/", Verdict::Refuse, nullptr},
        {"not a url", Verdict::Refuse, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        test_support::RecordingOpener opener;
        // The opener is declared before the policy because the policy works on this very object,
        // which must outlive it. The `*` needs a successful parse, which the literal gives.
        shell::NavigationPolicy policy(*url::parse("https://qovashop.id"), opener);
        EXPECT_EQ(policy.allow_navigation(c.url), c.verdict);
        if (c.handed_to_system) {
            // Comparing the whole list also shows that the address was handed over once and that
            // nothing else went with it.
            EXPECT_EQ(opener.opened, std::vector<std::string>{c.handed_to_system});
        } else {
            EXPECT_TRUE(opener.opened.empty());
        }
    }
}

TEST(NavigationPolicy, NewWindowsOnlyForTheProductionOrigin) {
    const NavigationCase cases[] = {
        {"https://qovashop.id/struk/1", Verdict::Allow, nullptr},
        {"https://example.com/", Verdict::Refuse, "https://example.com/"},
        {"https://www.youtube.com/", Verdict::Refuse, "https://www.youtube.com/"},
        {"mailto:kasir@qovashop.id", Verdict::Refuse, nullptr},
        {"about:blank", Verdict::Refuse, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        test_support::RecordingOpener opener;
        shell::NavigationPolicy policy(*url::parse("https://qovashop.id"), opener);
        EXPECT_EQ(policy.allow_new_window(c.url), c.verdict);
        // The count alone is compared, so the row's text only says whether one hand-off is
        // expected.
        EXPECT_EQ(opener.opened.size(), c.handed_to_system ? 1u : 0u);
    }
}

// What a window may show as its own document, whoever started the navigation (a popup's
// page can set `opener.location`): a blob or data document of another origin is refused
// without a hand-off, another site's page is handed to the system.
TEST(NavigationPolicy, AWindowShowsOnlyCashierEmbeddedAndAllowedDocuments) {
    const NavigationCase cases[] = {
        {"https://qovashop.id/kasir", Verdict::Allow, nullptr},
        {"https://qovashop.id:443/kasir", Verdict::Allow, nullptr},
        {"https://accounts.google.com/signin", Verdict::Allow, nullptr},
        {"about:blank", Verdict::Allow, nullptr},
        {"blob:https://qovashop.id/5c1f", Verdict::Allow, nullptr},
        {"blob:https://evil.example/5c1f", Verdict::Refuse, nullptr},
        {"blob:null/5c1f", Verdict::Refuse, nullptr},
        {"data:text/html,<form>PIN</form>", Verdict::Refuse, nullptr},
        {"http://qovashop.id/kasir", Verdict::Refuse, "http://qovashop.id/kasir"},
        {"http://www.youtube.com/", Verdict::Refuse, "http://www.youtube.com/"},
        {"https://m.youtube.com/", Verdict::Refuse, "https://m.youtube.com/"},
        {"https://www.youtube.com.evil.example/", Verdict::Refuse, "https://www.youtube.com.evil.example/"},
        {"https://example.com/a b", Verdict::Refuse, "https://example.com/a%20b"},
        {"file:///etc/passwd", Verdict::Refuse, nullptr},
        {"", Verdict::Refuse, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        test_support::RecordingOpener opener;
        shell::NavigationPolicy policy(*url::parse("https://qovashop.id"), opener);
        EXPECT_EQ(policy.allow_main_document(c.url), c.verdict);
        if (c.handed_to_system) {
            // The opener gets the parsed address written out again, not the raw text, hence
            // `a%20b` for `a b`.
            EXPECT_EQ(opener.opened, std::vector<std::string>{c.handed_to_system});
        } else {
            EXPECT_TRUE(opener.opened.empty());
        }
    }
}

// One address goes through both checks on the same policy, so `handed_to_system` is what the two
// calls leave behind together.
struct AssetCase {
    shell::AssetOrigin assets;
    const char* url;
    Verdict navigation;
    Verdict main_document;
    const char* handed_to_system;
};

// The embedded pages load from the edition's own asset address and from nothing that
// merely resembles it; the other edition's address is nobody's.
TEST(NavigationPolicy, EmbeddedPagesComeOnlyFromTheEditionsAssetAddress) {
    using shell::CUSTOM_SCHEME_ASSETS;
    using shell::WEB_HOST_ASSETS;
    // Under WEB_HOST_ASSETS the host decides: port 8443, plain `http` and capital letters are
    // accepted. `caller_of` is stricter and wants the exact origin. Under the other edition the
    // same host is a foreign web site and goes to the system, whereas a foreign `qova:` address is
    // refused without a hand-off.
    const AssetCase cases[] = {
        {CUSTOM_SCHEME_ASSETS, "qova://app/index.html", Verdict::Allow, Verdict::Allow, nullptr},
        {CUSTOM_SCHEME_ASSETS, "https://app.qova.invalid/index.html", Verdict::Allow, Verdict::Refuse,
         "https://app.qova.invalid/index.html"},
        {WEB_HOST_ASSETS, "https://app.qova.invalid/index.html", Verdict::Allow, Verdict::Allow, nullptr},
        {WEB_HOST_ASSETS, "https://APP.qova.invalid:8443/logo.png", Verdict::Allow, Verdict::Allow, nullptr},
        {WEB_HOST_ASSETS, "http://app.qova.invalid/index.html", Verdict::Allow, Verdict::Allow, nullptr},
        {WEB_HOST_ASSETS, "https://app.qova.invalid.evil.example/", Verdict::Allow, Verdict::Refuse,
         "https://app.qova.invalid.evil.example/"},
        {WEB_HOST_ASSETS, "qova://app/index.html", Verdict::Refuse, Verdict::Refuse, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        test_support::RecordingOpener opener;
        // The clock is named only because the asset origin comes after it; the other tables leave
        // both to their defaults.
        shell::NavigationPolicy policy(*url::parse("https://qovashop.id"), opener, std::chrono::steady_clock::now,
                                       c.assets);
        EXPECT_EQ(policy.allow_navigation(c.url), c.navigation);
        // In the rows with a hand-off the first call allows the address, so the single entry comes
        // from this one.
        EXPECT_EQ(policy.allow_main_document(c.url), c.main_document);
        if (c.handed_to_system) {
            EXPECT_EQ(opener.opened, std::vector<std::string>{c.handed_to_system});
        } else {
            EXPECT_TRUE(opener.opened.empty());
        }
    }
}

// A redirect chain is judged by where it began and where it ended, never by the hosts
// it passed through; a refused chain hands its first address to the system browser once.
TEST(NavigationPolicy, RedirectChainsAreJudgedWholeAndHandOverTheirStart) {
    struct ChainCase {
        const char* started_from;
        const char* ended_at;
        Verdict verdict;
        const char* handed_to_system;
    };
    const ChainCase cases[] = {
        // Through a sign-on host of its own and back.
        {"https://accounts.google.com/o/oauth2", "https://accounts.google.com/signin", Verdict::Allow, nullptr},
        {"https://qovashop.id/masuk", "https://qovashop.id/kasir", Verdict::Allow, nullptr},
        // Out of the allowed hosts: the start goes, never a hop or the end.
        {"https://qovashop.id/promo", "https://partner.example/halaman", Verdict::Refuse, "https://qovashop.id/promo"},
        {"https://s.example/abc", "https://qovashop.id/kasir", Verdict::Refuse, "https://s.example/abc"},
        {"https://s.example/abc", "https://other.example/", Verdict::Refuse, "https://s.example/abc"},
        // Ending on something that is not a web page: nothing to follow in a browser but
        // the start.
        {"https://qovashop.id/x", "data:text/html,hi", Verdict::Refuse, "https://qovashop.id/x"},
        {"not a url", "https://qovashop.id/kasir", Verdict::Allow, nullptr},
        // No chain: the address itself.
        {"", "https://partner.example/", Verdict::Refuse, "https://partner.example/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.started_from) + " -> " + c.ended_at);
        test_support::RecordingOpener opener;
        shell::NavigationPolicy policy(*url::parse("https://qovashop.id"), opener);
        // The address under judgement is the end; the start goes in last. Gesture::Person keeps
        // the limit on script hand-offs out of this table.
        EXPECT_EQ(policy.allow_main_document(c.ended_at, shell::Gesture::Person, c.started_from), c.verdict);
        if (c.handed_to_system) {
            EXPECT_EQ(opener.opened, std::vector<std::string>{c.handed_to_system});
        } else {
            EXPECT_TRUE(opener.opened.empty());
        }
    }
}

// A script looping over another site's address must not open browser window after
// browser window; a person's clicks always go through.
TEST(NavigationPolicy, ScriptHandOffsAreLimitedPersonsAreNot) {
    test_support::RecordingOpener opener;
    auto now = std::chrono::steady_clock::time_point{};
    // The lambda captures `now` by reference, so changing the variable moves the policy's clock
    // and no real time has to pass.
    shell::NavigationPolicy policy(*url::parse("https://qovashop.id"), opener, [&] { return now; });
    using shell::Gesture;
    // The first of the fifty uses up the interval and the other 49 are refused without a hand-off.
    // The mail address and the popup below share that same limit although they come in through
    // other methods, so the count stays at 1.
    for (int i = 0; i < 50; ++i) policy.allow_main_document("https://example.com/loop", Gesture::Script);
    policy.allow_navigation("mailto:a@example.com", Gesture::Script);
    policy.allow_new_window("https://example.com/popup", Gesture::Script);
    EXPECT_EQ(opener.opened.size(), 1u);
    // Clicks pass while the script limit is still in force: 1 + 2 = 3 hand-offs with the clock
    // unmoved.
    policy.allow_main_document("https://example.com/clicked", Gesture::Person);
    policy.allow_navigation("tel:+62211234", Gesture::Person);
    EXPECT_EQ(opener.opened.size(), 3u);
    // Exactly one interval later is enough, so the boundary belongs to the allowed side.
    now += shell::NavigationPolicy::SCRIPT_HAND_OFF_INTERVAL;
    policy.allow_main_document("https://example.com/later", Gesture::Script);
    EXPECT_EQ(opener.opened.back(), "https://example.com/later");
}

TEST(NavigationPolicy, AFailedHandOffOnlyReachesTheDiagnosticStream) {
    test_support::RecordingOpener opener;
    opener.failure = "no default browser";
    shell::NavigationPolicy policy(*url::parse("https://qovashop.id"), opener);
    ::testing::internal::CaptureStderr();
    // The verdict stays Refuse when the opener fails: an address that could not be handed over is
    // not shown in the window instead.
    EXPECT_EQ(policy.allow_main_document("https://example.com/"), Verdict::Refuse);
    // A long address is cut in the message but its full length is given: the prefix has 20
    // characters, so 20 + 492 = 512 are kept, and the total is 20 + 200000 = 200020.
    EXPECT_EQ(policy.allow_main_document("https://example.com/" + std::string(200'000, 'a')), Verdict::Refuse);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "gagal membuka https://example.com/: no default browser\n"
              "gagal membuka https://example.com/" +
                  std::string(492, 'a') + "... (200020 byte): no default browser\n");
}

TEST(OpenExternal, OnlyWebLinksAreHandedOverAndFailuresAreReported) {
    test_support::RecordingOpener opener;
    // These three fail before the opener is reached, each with a message for its own cause: the
    // scheme, a relative address with nothing to resolve it against, and a port above 65535.
    EXPECT_EQ(shell::open_external("ftp://files.example/", opener).error(), "hanya tautan http/https");
    EXPECT_EQ(shell::open_external("/kasir", opener).error(), "relative URL without a base");
    EXPECT_EQ(shell::open_external("https://a:99999/", opener).error(), "invalid port number");
    EXPECT_TRUE(opener.opened.empty());
    // No origin or allow-list test: the production origin opens in the browser too.
    EXPECT_TRUE(shell::open_external("https://qovashop.id/pos/unduh", opener).has_value());
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://qovashop.id/pos/unduh"});
    opener.failure = "Operation not supported";
    // The opener's own error text comes back unchanged.
    EXPECT_EQ(shell::open_external("https://example.com", opener).error(), "Operation not supported");
}

TEST(Downloads, OnlyFailuresAreReported) {
    ::testing::internal::CaptureStderr();
    shell::report_download("https://qovashop.id/a.pdf", true);
    shell::report_download("https://qovashop.id/b.pdf", false);
    // An exact comparison also proves that the successful download printed nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "unduhan gagal: https://qovashop.id/b.pdf\n");
}

}  // namespace
