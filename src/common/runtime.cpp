/*
 * Owns two thread pools and waits for both on destruction.
 */
#include "common/runtime.hpp"

namespace qova {

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : m_workers(workers), m_blocking(blocking_threads) {}

Runtime::~Runtime() {
    // Workers are joined first, since their tasks may still be waiting on the blocking pool in
    // run_blocking().
    m_workers.join();
    m_blocking.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(m_workers, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) { asio::post(m_blocking, std::move(task)); }

}  // namespace qova
