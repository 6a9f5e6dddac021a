#pragma once

// How often the shell brings a window's page back by itself after its engine process
// went: a page that takes its engine down every time it loads must not keep the till
// busy reloading it.

#include <chrono>
#include <cstddef>
#include <deque>

namespace qova::shell {

class RecoveryBudget {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::size_t MAX_RECOVERIES = 3;
    static constexpr std::chrono::seconds PERIOD{60};

    // Whether one more automatic recovery may happen at `now`; one that may is counted.
    bool take(TimePoint now);

private:
    std::deque<TimePoint> m_taken;
};

}  // namespace qova::shell
