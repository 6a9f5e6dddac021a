#pragma once

// The shell's asynchronous runtime: a small pool of workers for asynchronous commands
// and background tasks, and a separate pool for blocking device and file work, so that
// a printer that hangs for its full time-out never starves the other commands.

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <functional>
#include <future>
#include <type_traits>

namespace qova {

class Runtime {
public:
    Runtime(std::size_t workers, std::size_t blocking_threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts a task on a worker; the caller keeps no handle.
    void spawn(std::function<void()> task);

    // Starts long blocking work (a dialog, a download) on the blocking pool, so that no
    // worker waits for it.
    void spawn_blocking(std::function<void()> task);

    // Runs `work` on the blocking pool and waits for its value. Call only from a
    // worker or a background thread, never from the UI thread.
    template <class F>
    auto run_blocking(F work) -> std::invoke_result_t<F> {
        std::packaged_task<std::invoke_result_t<F>()> task(std::move(work));
        auto result = task.get_future();
        asio::post(m_blocking, std::move(task));
        return result.get();
    }

    // Blocking work posted here runs on the blocking pool one task at a time, in the
    // order posted; a task waiting for its turn holds no thread.
    using BlockingStrand = asio::strand<asio::thread_pool::executor_type>;
    BlockingStrand blocking_strand() { return asio::make_strand(m_blocking.get_executor()); }

    asio::thread_pool& workers() { return m_workers; }

private:
    asio::thread_pool m_workers;
    asio::thread_pool m_blocking;
};

}  // namespace qova
