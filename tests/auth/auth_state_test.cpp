/*
 * Drives AuthState through whole sign-ins: start opens a login URL, a pasted code or a returned
 * link completes it, and poll hands out the result. The clock, the random bytes and the browser
 * opener come from the fixture, so time moves only when a test adds to `now`. Polling also changes
 * the state: a ready code or an expiry is delivered once and leaves the sign-in idle, so the order
 * of polls matters throughout.
 */
#include "auth/auth_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/app_identity.hpp"
#include "recording_opener.hpp"
#include "url/form_urlencoded.hpp"

namespace {

using namespace qova;
using namespace qova::auth;
using namespace std::chrono_literals;

const std::string MISMATCH = "Kode login tidak cocok dengan permintaan ini. Klik Masuk dengan Google lagi.";
const std::string NOT_WAITING = "Klik Masuk dengan Google dulu, lalu tempel kodenya.";
// Twenty characters, within the accepted 16 to 128, with letters, digits, hyphen and underscore
// all present.
const std::string CODE = "AbCdEfGh12345678-_xY";

// Keeps counting from one call to the next, so two sign-ins in one test get different states while
// each run stays repeatable. The count wraps to 0 after 255.
class CountingRandom : public RandomSource {
public:
    void fill(std::span<std::uint8_t> bytes) override {
        for (auto& b : bytes) b = next++;
    }
    std::uint8_t next = 0;
};

class AuthStateTest : public ::testing::Test {
protected:
    // The clock lambda reads `now` at each call, so a test moves time by adding to it. The address
    // has a path and a query of its own to show that neither ends up in the login URL.
    AuthState auth{*url::parse("https://qovashop.id/ignored/path?x=1"), random, [this] { return now; }};

    // Starts a sign-in and returns its state as the desktop-login URL carries it.
    std::string start() {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile
        // in a function that returns a string.
        EXPECT_TRUE(auth.start(opener).has_value());
        const auto url = url::parse(opener.opened.back());
        for (const auto& [name, value] : url::parse_form_urlencoded(*url->query)) {
            if (name == "state") return value;
        }
        return {};
    }
    // This is a real poll, not a peek: on a ready sign-in it uses up the code. Tests that need the
    // code call auth.poll() and keep the answer.
    std::string status() { return auth.poll()["status"]; }

    CountingRandom random;
    test_support::RecordingOpener opener;
    std::chrono::steady_clock::time_point now{};
};

TEST_F(AuthStateTest, DesktopLoginUrlCarriesChallengeStateAndPlatformInOrder) {
    EXPECT_EQ(status(), "idle");
    const std::string state = start();
    const auto url = url::parse(opener.opened.back());
    EXPECT_EQ(url->origin().serialize(), "https://qovashop.id");
    EXPECT_EQ(url->pathname(), "/pos/desktop-login");
    const auto pairs = url::parse_form_urlencoded(*url->query);
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].first, "challenge");
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"state", state}));
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"platform", std::string(BUILD_PLATFORM)}));
    // 22 characters are what 16 bytes take in base64url without padding.
    EXPECT_EQ(state.size(), 22u);

    EXPECT_TRUE(auth.submit(CODE).has_value());
    const auto ready = auth.poll();
    // Searching backwards from position 0 can match only at the start, so this tests a prefix:
    // status comes first, then code.
    EXPECT_EQ(ready.dump().rfind(R"({"status":"ready","code":")", 0), 0u);
    const std::string verifier = ready["verifier"];
    EXPECT_EQ(verifier.size(), 43u);
    // The login URL carried only the challenge. The verifier handed out now must be the one that
    // hashes to it.
    EXPECT_EQ(s256_challenge(verifier), pairs[0].second);
    EXPECT_EQ(status(), "idle");  // delivered once
}

// The limit is inclusive: at exactly 600 s the sign-in still waits, and one nanosecond more ends
// it. The poll that notices this delivers the error and returns to idle, which is why the submit
// after it is told to start first.
TEST_F(AuthStateTest, WaitingLastsExactlySixHundredSeconds) {
    start();
    now += 600s;
    EXPECT_EQ(status(), "waiting");
    now += 1ns;
    const auto expired = auth.poll();
    EXPECT_EQ(expired, (Json{{"status", "error"}, {"message", "Waktu login habis. Klik Masuk dengan Google lagi."}}));
    EXPECT_EQ(status(), "idle");
    EXPECT_EQ(auth.submit(CODE).error(), NOT_WAITING);
}

// Expiry happens in poll, not in submit. At 900 s with no poll in between, the code is accepted,
// and the ready result does not expire either.
TEST_F(AuthStateTest, ACodeStillCountsAfterTheTimeAsLongAsNoPollExpiredIt) {
    start();
    now += 900s;
    EXPECT_TRUE(auth.submit(CODE).has_value());
    EXPECT_EQ(status(), "ready");
}

TEST_F(AuthStateTest, StartReplacesWhateverWasPending) {
    const std::string first = start();
    const std::string second = start();
    EXPECT_NE(first, second);
    // The link carries the replaced sign-in's state, so it fails against the second one. The
    // failure is also kept for the next poll.
    EXPECT_EQ(auth.submit("dovedod://auth?code=" + CODE + "&state=" + first).error(), MISMATCH);
    EXPECT_EQ(auth.poll()["message"], MISMATCH);

    start();
    EXPECT_TRUE(auth.submit(CODE).has_value());
    start();  // the ready code is thrown away
    EXPECT_EQ(status(), "waiting");
}

// start reports the opener's failure but keeps the pending sign-in, so a code can still be pasted
// afterwards.
TEST_F(AuthStateTest, ABrowserThatCannotStartLeavesTheSignInWaiting) {
    opener.failure = "No application is registered as handling this file";
    EXPECT_EQ(auth.start(opener).error(),
              "tidak bisa membuka browser: No application is registered as handling this file");
    EXPECT_EQ(status(), "waiting");
    EXPECT_TRUE(auth.submit(CODE).has_value());
}

struct PasteCase {
    const char* what;
    std::string input;
    const char* error;  // nullptr: accepted
};

TEST_F(AuthStateTest, PastedCodesAndLinks) {
    const std::string state_marker = "<state>";
    // Both ends of the length range are tried: 16 and 128 pass, 15 and 129 do not. The plus, slash
    // and equals rows have 17 characters, so the character and not the length gets them refused.
    // In the escape row %45 decodes to E and leaves 16 valid characters; the row with a plus has
    // the same length but gains a space.
    const PasteCase cases[] = {
        {"16 characters", std::string(16, 'a'), nullptr},
        {"128 characters", std::string(128, 'Z'), nullptr},
        {"15 characters", std::string(15, 'a'), MISMATCH.c_str()},
        {"129 characters", std::string(129, 'a'), MISMATCH.c_str()},
        {"plus", "abcdefghijklmnop+", MISMATCH.c_str()},
        {"slash", "abcdefghijklmnop/", MISMATCH.c_str()},
        {"equals", "abcdefghijklmnop=", MISMATCH.c_str()},
        {"non-ASCII letter", "abcdefghijklmnop\xC3\xA9", MISMATCH.c_str()},
        {"surrounding white space", " \n\t" + CODE + "\r\n\u3000", nullptr},
        {"link with matching state, any host", "dovedod://elsewhere/x?code=" + CODE + "&state=" + state_marker,
         nullptr},
        {"link without state", "dovedod://auth?code=" + CODE, nullptr},
        {"link without code", "dovedod://auth?state=" + state_marker, MISMATCH.c_str()},
        {"link with another state", "dovedod://auth?code=" + CODE + "&state=other", MISMATCH.c_str()},
        {"first values count", "dovedod://auth?code=" + CODE + "&code=x&state=" + state_marker + "&state=y", nullptr},
        {"escapes are decoded", "dovedod://auth?code=AbCd%45fGh12345678&state=" + state_marker, nullptr},
        {"plus reads as space", "dovedod://auth?code=AbCd+fGh12345678", MISMATCH.c_str()},
        {"https address is a code", "https://qovashop.id/?code=" + CODE, MISMATCH.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string state = start();
        std::string input = c.input;
        // The state is new for each case, so the placeholder can be filled in only after start().
        if (auto at = input.find(state_marker); at != std::string::npos) input.replace(at, state_marker.size(), state);
        const auto result = auth.submit(input);
        if (c.error) {
            EXPECT_EQ(result.error(), c.error);
            EXPECT_EQ(status(), "error");
        } else {
            // The streamed text is evaluated only when the check fails, so error() is not read
            // from an accepted result.
            EXPECT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(status(), "ready");
        }
    }
}

TEST_F(AuthStateTest, SubmitOutsideAWaitingSignInChangesNothing) {
    EXPECT_EQ(auth.submit(CODE).error(), NOT_WAITING);
    start();
    EXPECT_TRUE(auth.submit(CODE).has_value());
    // This code is well formed, so it is refused only because nothing is waiting. The poll below
    // shows that the first code was kept.
    EXPECT_EQ(auth.submit("another-code-1234567").error(), NOT_WAITING);
    EXPECT_EQ(auth.poll()["code"], CODE);
    start();
    auth.cancel();
    EXPECT_EQ(auth.submit(CODE).error(), NOT_WAITING);
    EXPECT_EQ(status(), "idle");
}

TEST_F(AuthStateTest, ReturnLinksCompleteOnlyTheWaitingSignIn) {
    int raised = 0;
    const auto raise = [&] { ++raised; };
    const auto link = [&](const std::string& host, const std::string& query) {
        return "dovedod://" + host + "?" + query;
    };

    std::string state = start();
    // Return links are judged more strictly than pasted ones. submit would take both of these,
    // since it accepts any host and a link without a state.
    handle_sign_in_link(
        auth, Json::array({link("login", "code=" + CODE + "&state=" + state), link("auth", "code=" + CODE)}), raise);
    EXPECT_EQ(raised, 0);  // other host, missing state: skipped
    EXPECT_EQ(status(), "waiting");

    // Several links in one delivery: the first that meets the waiting sign-in counts.
    handle_sign_in_link(auth,
                        Json::array({link("auth", "code=" + CODE + "&state=" + state),
                                     link("auth", "code=" + CODE + "&state=" + state)}),
                        raise);
    EXPECT_EQ(raised, 1);
    const auto ready = auth.poll();
    EXPECT_EQ(ready["code"], CODE);

    state = start();
    // On the right host a wrong state is not skipped: it ends the waiting sign-in with an error
    // and raises the window.
    handle_sign_in_link(auth, Json::array({link("auth", "code=" + CODE + "&state=wrong")}), raise);
    EXPECT_EQ(raised, 2);  // the cashier sees the failure
    EXPECT_EQ(auth.poll()["message"], MISMATCH);

    state = start();
    auth.cancel();
    // The state matches the cancelled sign-in, yet nothing is waiting, so the link neither raises
    // the window nor leaves an error.
    handle_sign_in_link(auth, Json::array({link("auth", "code=" + CODE + "&state=" + state)}), raise);
    EXPECT_EQ(raised, 2);
    EXPECT_EQ(status(), "idle");

    state = start();
    handle_sign_in_link(auth, Json::array({link("auth", "code=" + CODE + "&state=" + state), 5}), raise);
    EXPECT_EQ(status(), "waiting");  // not a list of links: ignored whole
}

}  // namespace
