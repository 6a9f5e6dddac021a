/*
 * Grants a recovery while fewer than three were granted in the last 60 seconds; refusals are not
 * counted.
 */
#include "shell/engine_recovery.hpp"

namespace qova::shell {

bool RecoveryBudget::take(TimePoint now) {
    while (!m_taken.empty() && now - m_taken.front() >= PERIOD) m_taken.pop_front();
    if (m_taken.size() >= MAX_RECOVERIES) return false;
    m_taken.push_back(now);
    return true;
}

}  // namespace qova::shell
