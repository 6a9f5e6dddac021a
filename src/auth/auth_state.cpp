/*
 * Runs one desktop sign-in at a time as a phase held under a mutex. start() makes a verifier and a
 * state, enters Waiting and opens the login page with only the verifier's hash in its URL. The
 * code comes back through submit() when pasted or handle_sign_in_link() when delivered as a link,
 * and both end in submit_code(), which moves Waiting to Ready or Failed. poll() hands that result
 * over together with the verifier and returns to Idle, so a code counts only between a start() and
 * the first submission after it.
 */
#include "auth/auth_state.hpp"

#include <algorithm>

#include "auth/messages.hpp"
#include "common/app_identity.hpp"
#include "common/text.hpp"
#include "url/form_urlencoded.hpp"

namespace qova::auth {

namespace {

// The comparison in poll() is strict: at exactly 600 seconds the sign-in is still waiting.
constexpr std::chrono::seconds SIGN_IN_TIMEOUT{600};

}  // namespace

Result<std::string> desktop_login_url(const url::Url& base, std::string_view challenge, std::string_view state,
                                      std::string_view platform) {
    // The leading slash replaces the whole path of the base, so only its origin carries over. The
    // query is overwritten and the fragment dropped below.
    auto url = url::parse("/pos/desktop-login", &base);
    if (!url) return tl::unexpected(url.error());
    url->query = url::serialize_form_urlencoded(
        {{"challenge", std::string(challenge)}, {"state", std::string(state)}, {"platform", std::string(platform)}});
    url->fragment.reset();
    return url->href();
}

bool is_login_code(std::string_view code) {
    if (code.size() < 16 || code.size() > 128) return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

AuthState::AuthState(url::Url base, RandomSource& random, Clock clock)
    : m_base(std::move(base)), m_random(random), m_clock(std::move(clock)) {}

Status AuthState::start(platform::SystemOpener& opener) {
    // Tokens, hashing and the URL are made without the lock.
    std::string verifier = random_token(32, m_random);
    std::string state = random_token(16, m_random);
    auto url = desktop_login_url(m_base, s256_challenge(verifier), state, BUILD_PLATFORM);
    if (!url) return tl::unexpected(url.error());
    const auto started = m_clock();
    {
        // A second start() replaces whatever phase was there, so a link carrying the earlier state
        // no longer matches.
        std::lock_guard lock(m_lock);
        m_phase = Waiting{std::move(verifier), std::move(state), started};
    }
    if (auto opened = opener.open(*url); !opened) return fail(messages::browser_failed(opened.error()));
    return {};
}

Json AuthState::poll() {
    // Read before the lock is taken. If start() gets in between, `started` is later than `now`,
    // and the signed difference is negative and still counts as waiting.
    const auto now = m_clock();
    std::lock_guard lock(m_lock);
    Json result = Json::object();
    if (auto* waiting = std::get_if<Waiting>(&m_phase)) {
        if (now - waiting->started > SIGN_IN_TIMEOUT) {
            m_phase = Idle{};
            result["status"] = "error";
            result["message"] = messages::TIMED_OUT;
        } else {
            result["status"] = "waiting";
        }
    } else if (auto* ready = std::get_if<Ready>(&m_phase)) {
        result["status"] = "ready";
        result["code"] = std::move(ready->code);
        result["verifier"] = std::move(ready->verifier);
        // Assigning Idle destroys the Ready value that `ready` points into, so the strings have to
        // be moved out first.
        m_phase = Idle{};
    } else if (auto* failed = std::get_if<Failed>(&m_phase)) {
        result["status"] = "error";
        result["message"] = std::move(failed->message);
        m_phase = Idle{};
    } else {
        result["status"] = "idle";
    }
    return result;
}

SubmitOutcome AuthState::submit_code(std::string_view code, std::optional<std::string_view> state) {
    std::lock_guard lock(m_lock);
    auto* waiting = std::get_if<Waiting>(&m_phase);
    if (!waiting) return SubmitOutcome::NotWaiting;
    if (is_login_code(code) && (!state || *state == waiting->state)) {
        // The new Ready is complete, with its own copy of the verifier, before the assignment
        // destroys the Waiting it was read from.
        m_phase = Ready{std::string(code), waiting->verifier};
        return SubmitOutcome::Accepted;
    }
    m_phase = Failed{std::string(messages::CODE_MISMATCH)};
    return SubmitOutcome::Rejected;
}

LinkParameters link_parameters(const url::Url& link) {
    LinkParameters parameters;
    for (auto& [name, value] : url::parse_form_urlencoded(link.query.value_or(""))) {
        if (name == "code") {
            // The first value wins even when it is empty: "code=&code=abc" gives an empty code,
            // not "abc".
            if (!parameters.code) parameters.code = std::move(value);
        } else if (name == "state") {
            if (!parameters.state) parameters.state = std::move(value);
        }
    }
    return parameters;
}

Status AuthState::submit(std::string_view input) {
    const std::string_view text = trim_unicode_whitespace(input);
    std::string code(text);
    std::optional<std::string> state;
    // A pasted return link gives its parameters; its host is not looked at.
    if (auto link = url::parse(text); link && link->scheme == "dovedod") {
        auto parameters = link_parameters(*link);
        // A link without a code becomes the empty string, which fails the length test in
        // is_login_code(), so a waiting sign-in ends as Failed.
        code = parameters.code.value_or("");
        state = std::move(parameters.state);
    }
    switch (submit_code(code, state ? std::optional<std::string_view>(*state) : std::nullopt)) {
        case SubmitOutcome::Accepted:
            return {};
        case SubmitOutcome::Rejected:
            return fail(std::string(messages::CODE_MISMATCH));
        case SubmitOutcome::NotWaiting:
            break;
    }
    return fail(std::string(messages::NOT_WAITING));
}

void AuthState::cancel() {
    std::lock_guard lock(m_lock);
    // Also drops a code or an error that poll() has not delivered yet; the next poll() says
    // "idle".
    m_phase = Idle{};
}

void handle_sign_in_link(AuthState& auth, const Json& links, const std::function<void()>& raise_window) {
    // One entry that is not a string drops the whole delivery, so get<std::string>() below cannot
    // throw on a type.
    if (!links.is_array() || !std::all_of(links.begin(), links.end(), [](const Json& l) { return l.is_string(); })) {
        return;
    }
    for (const auto& text : links) {
        const auto link = url::parse(text.get<std::string>());
        if (!link || link->scheme != "dovedod" || !link->host || link->host->text != "auth") continue;
        const auto parameters = link_parameters(*link);
        // An incomplete link is passed over before submit_code(), so it leaves a waiting sign-in
        // as it was.
        if (!parameters.code || !parameters.state) continue;
        // A rejected link raises the window as well. After one link settles the sign-in, later
        // ones in the same delivery find nothing waiting and are skipped.
        if (auth.submit_code(*parameters.code, *parameters.state) == SubmitOutcome::NotWaiting) continue;
        raise_window();
    }
}

}  // namespace qova::auth
