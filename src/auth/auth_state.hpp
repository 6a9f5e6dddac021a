#pragma once

// The shell's half of the Google sign-in: a one-time proof pair, the desktop-login page
// in the system browser, and the login code that comes back by link or by pasting.
// Sign-in material lives only in memory.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/tokens.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/system_opener.hpp"
#include "url/url.hpp"

namespace qova::auth {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct Idle {};
struct Waiting {
    std::string verifier;
    std::string state;
    std::chrono::steady_clock::time_point started;
};
struct Ready {
    std::string code;
    std::string verifier;
};
struct Failed {
    std::string message;
};
using AuthPhase = std::variant<Idle, Waiting, Ready, Failed>;

enum class SubmitOutcome { Accepted, Rejected, NotWaiting };

// The desktop-login page: the origin's /pos/desktop-login with challenge, state and
// platform, form-encoded in that order.
[[nodiscard]] Result<std::string> desktop_login_url(const url::Url& base, std::string_view challenge,
                                                    std::string_view state, std::string_view platform);

// A login code has 16 to 128 characters from A-Z, a-z, 0-9, "-" and "_".
bool is_login_code(std::string_view code);

class AuthState {
public:
    AuthState(url::Url base, RandomSource& random, Clock clock);

    // New proof pair, phase Waiting, then the browser. The phase is set before the
    // browser starts, so a pasted code still counts when the browser cannot start.
    [[nodiscard]] Status start(platform::SystemOpener& opener);
    // {"status": "idle" | "waiting" | "ready" (code, verifier) | "error" (message)};
    // ready and error are delivered once.
    Json poll();
    // A pasted code or return link.
    [[nodiscard]] Status submit(std::string_view input);
    void cancel();
    SubmitOutcome submit_code(std::string_view code, std::optional<std::string_view> state);

private:
    const url::Url m_base;
    RandomSource& m_random;
    Clock m_clock;
    std::mutex m_lock;
    AuthPhase m_phase = Idle{};
};

// The return link's code and state: the first values of "code" and "state".
struct LinkParameters {
    std::optional<std::string> code;
    std::optional<std::string> state;
};
LinkParameters link_parameters(const url::Url& link);

// Handles a delivery of "dovedod:" links (a JSON array of URL strings). The window is
// brought forward for every link that met a waiting sign-in.
void handle_sign_in_link(AuthState& auth, const Json& links, const std::function<void()>& raise_window);

}  // namespace qova::auth
