/*
 * Decides when to ask about a page that stopped responding, from a due time and whether a question
 * is open. The caller reports events, calls check once next_check is due and carries out the
 * returned Action.
 */
#include "shell/hang_watch.hpp"

namespace qova::shell {

void HangWatch::unresponsive(TimePoint now) {
    // Repeated reports do not push the first question back.
    if (!m_ask_at) m_ask_at = now + FIRST_QUESTION;
}

HangWatch::Action HangWatch::responsive() {
    m_ask_at.reset();
    if (!m_asking) return Action::None;
    m_asking = false;
    return Action::Withdraw;
}

HangWatch::Action HangWatch::check(TimePoint now) {
    if (m_asking || !m_ask_at || now < *m_ask_at) return Action::None;
    m_asking = true;
    ++m_question;
    return Action::Ask;
}

HangWatch::Action HangWatch::answered(std::uint64_t question, Answer answer, TimePoint now) {
    // A late answer to an earlier question has an old number and changes nothing.
    if (!m_asking || question != m_question) return Action::None;
    m_asking = false;
    if (answer == Answer::Reload) {
        // The new page starts answering afresh; the engine says when it does not.
        m_ask_at.reset();
        return Action::Reload;
    }
    m_ask_at = now + ASK_AGAIN;
    return Action::None;
}

std::optional<HangWatch::TimePoint> HangWatch::next_check() const {
    if (m_asking) return std::nullopt;
    return m_ask_at;
}

}  // namespace qova::shell
