// Drives the sign-in through a script, one operation per line, with a fake clock and a
// counting random source, and checks every answer against a small model of the phases:
//   s      start (the browser opens)        S      start (the browser fails)
//   l...   deliver return links: a JSON value, or else the text as the only link
//   p...   paste a code or link             c...   submit a code; "code state" with state
//   x      cancel                           q      poll
//   tN     N seconds pass                   nN     N nanoseconds pass
// "$S" in a line stands for the state of the last start, so that seeds can carry a
// return link that matches.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "auth/auth_state.hpp"
#include "auth/messages.hpp"
#include "url/form_urlencoded.hpp"

namespace {

using namespace qova;
using namespace qova::auth;
using Time = std::chrono::steady_clock::time_point;

class CountingRandom : public RandomSource {
public:
    void fill(std::span<std::uint8_t> bytes) override {
        for (auto& b : bytes) b = m_next++;
    }

private:
    std::uint8_t m_next = 0;
};

class FakeOpener : public platform::SystemOpener {
public:
    Status open(std::string_view url) override {
        last = url;
        if (broken) return fail("no browser");
        return {};
    }
    std::string last;
    bool broken = false;
};

// Ready and Failed come from a known answer; Decided is a link delivery that met the
// waiting sign-in, which may have gone either way.
enum class Phase { Idle, Waiting, Ready, Failed, Decided };

struct Model {
    Phase phase = Phase::Idle;
    std::optional<std::string> code;  // when Ready and known
    std::string state;
    std::string challenge;
    Time started{};
    Json deciding_links;  // when Decided
};

void check(bool ok) {
    if (!ok) std::abort();
}

std::string_view next_line(std::string_view& text) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

std::string with_state(std::string_view line, const std::string& state) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line.substr(i, 2) == "$S") {
            out += state;
            ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}

// At most seven digits a step, and no steps after a century, so that a long script
// cannot overflow the clock.
constexpr std::chrono::hours CLOCK_END{24 * 365 * 100};

long long amount(std::string_view digits) {
    long long value = 0;
    for (std::size_t i = 0; i < digits.size() && i < 7 && digits[i] >= '0' && digits[i] <= '9'; ++i) {
        value = value * 10 + (digits[i] - '0');
    }
    return value;
}

std::optional<std::string> query_value(const std::string& href, std::string_view key) {
    const auto url = url::parse(href);
    if (!url || !url->query) return std::nullopt;
    for (auto& [name, value] : url::parse_form_urlencoded(*url->query)) {
        if (name == key) return value;
    }
    return std::nullopt;
}

// Whether the link's query carries both values, wherever they stand.
bool carries(const std::string& href, const std::string& code, const std::string& state) {
    const auto url = url::parse(href);
    if (!url || !url->query) return false;
    bool has_code = false;
    bool has_state = false;
    for (const auto& [name, value] : url::parse_form_urlencoded(*url->query)) {
        has_code = has_code || (name == "code" && value == code);
        has_state = has_state || (name == "state" && value == state);
    }
    return has_code && has_state;
}

const std::string* text_field(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

void check_poll(const Json& answer, Model& model, Time now) {
    check(answer.is_object());
    const auto* status = text_field(answer, "status");
    check(status != nullptr);
    const auto expect_error = [&](std::string_view message) {
        check(answer == Json{{"status", "error"}, {"message", std::string(message)}});
    };
    const auto expect_ready = [&] {
        check(*status == "ready" && answer.size() == 3);
        const auto* code = text_field(answer, "code");
        const auto* verifier = text_field(answer, "verifier");
        check(code && verifier && is_login_code(*code) && (!model.code || *code == *model.code));
        // The verifier handed out must be the one the login page was given the challenge of.
        check(s256_challenge(*verifier) == model.challenge);
        if (model.phase == Phase::Decided) {
            // A link must have brought this code together with the state of this sign-in.
            check(std::any_of(model.deciding_links.begin(), model.deciding_links.end(),
                              [&](const Json& link) { return carries(link.get<std::string>(), *code, model.state); }));
        }
    };
    switch (model.phase) {
        case Phase::Idle:
            check(answer == Json{{"status", "idle"}});
            return;
        case Phase::Waiting:
            if (now - model.started > std::chrono::seconds(600)) {
                expect_error(messages::TIMED_OUT);
                break;
            }
            check(answer == Json{{"status", "waiting"}});
            return;
        case Phase::Ready:
            expect_ready();
            break;
        case Phase::Failed:
            expect_error(messages::CODE_MISMATCH);
            break;
        case Phase::Decided:
            if (*status == "ready") {
                expect_ready();
            } else {
                expect_error(messages::CODE_MISMATCH);
            }
            break;
    }
    // Ready and error are delivered once.
    model.phase = Phase::Idle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view script(reinterpret_cast<const char*>(data), size);
    CountingRandom random;
    FakeOpener opener;
    Time now{};
    AuthState auth(*url::parse("https://qovashop.id/kasir"), random, [&now] { return now; });
    Model model;

    while (!script.empty()) {
        const std::string line = with_state(next_line(script), model.state);
        if (line.empty()) continue;
        const std::string_view rest = std::string_view(line).substr(1);
        switch (line[0]) {
            case 's':
            case 'S': {
                opener.broken = line[0] == 'S';
                const auto started = auth.start(opener);
                check(started.has_value() != opener.broken && (started || !started.error().empty()));
                const auto state = query_value(opener.last, "state");
                const auto challenge = query_value(opener.last, "challenge");
                check(state && challenge && state->size() == 22);
                model = Model{};
                model.phase = Phase::Waiting;
                model.state = *state;
                model.challenge = *challenge;
                model.started = now;
                break;
            }
            case 'l': {
                Json links = Json::parse(rest, nullptr, false);
                if (links.is_discarded()) links = Json::array({std::string(rest)});
                int raised = 0;
                handle_sign_in_link(auth, links, [&raised] { ++raised; });
                // Only a waiting sign-in can be met, and the first link that meets it ends the wait.
                check(raised == 0 || (raised == 1 && model.phase == Phase::Waiting));
                if (raised) {
                    model.phase = Phase::Decided;
                    model.code.reset();
                    model.deciding_links = links;
                }
                break;
            }
            case 'p': {
                const auto submitted = auth.submit(rest);
                if (model.phase != Phase::Waiting) {
                    check(!submitted && submitted.error() == messages::NOT_WAITING);
                } else if (submitted) {
                    model.phase = Phase::Ready;
                    model.code.reset();
                } else {
                    check(submitted.error() == messages::CODE_MISMATCH);
                    model.phase = Phase::Failed;
                }
                break;
            }
            case 'c': {
                const auto space = rest.find(' ');
                const auto code = rest.substr(0, space);
                std::optional<std::string_view> state;
                if (space != std::string_view::npos) state = rest.substr(space + 1);
                const auto outcome = auth.submit_code(code, state);
                if (model.phase != Phase::Waiting) {
                    check(outcome == SubmitOutcome::NotWaiting);
                } else if (is_login_code(code) && (!state || *state == model.state)) {
                    check(outcome == SubmitOutcome::Accepted);
                    model.phase = Phase::Ready;
                    model.code = std::string(code);
                } else {
                    check(outcome == SubmitOutcome::Rejected);
                    model.phase = Phase::Failed;
                }
                break;
            }
            case 'x':
                auth.cancel();
                model.phase = Phase::Idle;
                break;
            case 'q':
                check_poll(auth.poll(), model, now);
                break;
            case 't':
                if (now.time_since_epoch() < CLOCK_END) now += std::chrono::seconds(amount(rest));
                break;
            case 'n':
                if (now.time_since_epoch() < CLOCK_END) now += std::chrono::nanoseconds(amount(rest));
                break;
            default:
                break;
        }
    }
    check_poll(auth.poll(), model, now);
    return 0;
}
