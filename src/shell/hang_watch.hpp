#pragma once

// When to ask the cashier about a page that does not answer. The engine says when the
// page stops and starts answering; the watch says when to ask, when the question is
// moot, and what an answer means. One question at a time.

#include <chrono>
#include <cstdint>
#include <optional>

namespace qova::shell {

class HangWatch {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::seconds FIRST_QUESTION{10};
    static constexpr std::chrono::seconds ASK_AGAIN{30};

    enum class Action {
        None,
        // Put the question up; `question()` names it.
        Ask,
        // Take the question down: the page answers again, or is gone.
        Withdraw,
        // End the hung page and load its address again.
        Reload,
    };

    // "Muat ulang", or anything else: "Tunggu", Esc, a dialog that went away.
    enum class Answer { Reload, Wait };

    void unresponsive(TimePoint now);
    Action responsive();
    // The page went another way (its engine process ended, a new document came).
    Action page_gone() { return responsive(); }
    // Call at `next_check()`, or any time.
    Action check(TimePoint now);
    // An answer to question `question`; an answer to a question taken down or superseded
    // means nothing.
    Action answered(std::uint64_t question, Answer answer, TimePoint now);

    // When `check` has something to do, if ever.
    std::optional<TimePoint> next_check() const;
    std::uint64_t question() const { return m_question; }
    bool asking() const { return m_asking; }

private:
    // Set while the page does not answer: when the cashier is to be asked.
    std::optional<TimePoint> m_ask_at;
    bool m_asking = false;
    std::uint64_t m_question = 0;
};

}  // namespace qova::shell
