/*
 * Gathers answers that may be sent from another thread and lets the test block until enough have
 * come. One mutex guards the list, and each send wakes the waiters.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "bridge/command_surface.hpp"

namespace qova::test_support {

// Collects a request's answers; the test waits on it instead of sleeping.
class RecordingReply : public bridge::Reply {
public:
    void send(Result<Json> answer) override {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(answer));
        m_changed.notify_all();
    }
    std::vector<Result<Json>> wait_for(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        // The predicate also covers answers sent before the call. At the limit, whatever has
        // arrived is returned, possibly fewer than `count`.
        m_changed.wait_for(lock, limit, [&] { return m_answers.size() >= count; });
        return m_answers;
    }
    std::size_t count() {
        std::lock_guard lock(m_mutex);
        return m_answers.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Result<Json>> m_answers;
};

}  // namespace qova::test_support
