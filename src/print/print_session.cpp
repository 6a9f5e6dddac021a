/*
 * Lets waiting follow-ups and a closing program wake each other through one mutex and one
 * condition variable, with `m_following` counting the follow-ups that close() waits for.
 */
#include "print/print_session.hpp"

namespace qova::print {

bool PrintSession::pause(std::chrono::milliseconds wait) {
    if (m_sleep) {
        m_sleep(wait);
        return !closing();
    }
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, wait, [this] { return m_closing; });
    return !m_closing;
}

void PrintSession::close(std::chrono::milliseconds grace) {
    std::unique_lock lock(m_mutex);
    m_closing = true;
    m_changed.notify_all();
    m_changed.wait_for(lock, grace, [this] { return m_following == 0; });
}

bool PrintSession::closing() {
    const std::lock_guard lock(m_mutex);
    return m_closing;
}

PrintSession::Following::Following(PrintSession& session) : m_session(session) {
    const std::lock_guard lock(session.m_mutex);
    ++session.m_following;
}

PrintSession::Following::~Following() {
    const std::lock_guard lock(m_session.m_mutex);
    --m_session.m_following;
    // Notifying under the lock keeps close() from seeing the zero count and returning before the
    // notify is done.
    m_session.m_changed.notify_all();
}

}  // namespace qova::print
