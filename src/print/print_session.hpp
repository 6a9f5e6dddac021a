#pragma once

// What printing keeps for as long as the program runs: the printers that never answer
// their status, and whether the program is closing, which ends every job's follow-up.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "print/silent_printers.hpp"

namespace qova::print {

class PrintSession {
public:
    using Clock = std::chrono::steady_clock;
    // Tests pass their own time; `sleep` then stands in for the wait between looks.
    using Now = std::function<Clock::time_point()>;
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    PrintSession() = default;
    PrintSession(Now now, Sleep sleep) : m_now(std::move(now)), m_sleep(std::move(sleep)) {}
    PrintSession(const PrintSession&) = delete;
    PrintSession& operator=(const PrintSession&) = delete;

    Clock::time_point now() const { return m_now(); }

    // Waits `wait`, or less when the program starts closing; false when it is closing.
    bool pause(std::chrono::milliseconds wait);

    // The program is closing: every follow-up ends now (taking its job back). Waits at
    // most `grace` for them to have done so.
    void close(std::chrono::milliseconds grace);
    bool closing();

    // Held for as long as a job is followed, so that close() knows to wait for it.
    class Following {
    public:
        explicit Following(PrintSession& session);
        ~Following();
        Following(const Following&) = delete;
        Following& operator=(const Following&) = delete;

    private:
        PrintSession& m_session;
    };

    SilentPrinters silent;

private:
    Now m_now = Clock::now;
    Sleep m_sleep;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closing = false;
    int m_following = 0;
};

}  // namespace qova::print
