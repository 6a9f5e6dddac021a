/*
 * Runs a child process over two pipes. The constructor spawns it and keeps the test's ends,
 * `line()` collects output in a buffer until a full line is there, and `wait()` and `kill()` reap
 * the child and store its exit code. That stored code, or a pid of 0 for a child that never
 * started, turns later calls to either into no-ops.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "child_process.hpp"
#include "platform/linux/unique_fd.hpp"

namespace qova::test_support {

namespace {

using namespace std::chrono_literals;
using platform::linux_backend::UniqueFd;
using Clock = std::chrono::steady_clock;

// The pointers lead into `texts`, which must therefore outlive the result unchanged. The closing
// null pointer marks the end of the list for `posix_spawn`.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

struct ChildProcess::State {
    pid_t pid = 0;
    std::optional<int> exit_code;
    UniqueFd input;
    UniqueFd output;
    std::string buffer;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::optional<std::vector<std::string>>& environment)
    : m_state(std::make_unique<State>()) {
    int input[2];
    int output[2];
    // With O_CLOEXEC the child does not inherit the test's pipe ends. Otherwise it would hold the
    // write end of its own input and never see that input end. The copies made by `dup2` below
    // lack the flag and stay open.
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<std::string> argv_texts = {program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    auto argv = c_strings(argv_texts);
    // An empty list gives the child an empty environment; only a missing one makes it inherit.
    std::vector<std::string> env_texts = environment.value_or(std::vector<std::string>());
    auto envp = c_strings(env_texts);
    if (::posix_spawn(&m_state->pid, program.c_str(), &actions, nullptr, argv.data(),
                      environment ? envp.data() : environ) != 0) {
        m_state->pid = 0;
    }
    // The child has its own copies by now. The test's copy of the output's write end must go as
    // well, or `line()` would never notice the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    m_state->input = UniqueFd(input[1]);
    m_state->output = UniqueFd(output[0]);
}

ChildProcess::~ChildProcess() {
    end_input();
    // A child that never started also gets here, and `kill()` then returns at once.
    if (!wait(10s)) kill();
}

std::string ChildProcess::line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (const auto end = m_state->buffer.find('\n'); end != std::string::npos) {
            std::string line = m_state->buffer.substr(0, end);
            m_state->buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) return "(nothing within " + std::to_string(limit.count()) + " ms)";
        pollfd ready{m_state->output.get(), POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check above.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[512];
        const ssize_t n = ::read(m_state->output.get(), chunk, sizeof chunk);
        if (n <= 0) return "(output ended)";
        m_state->buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

void ChildProcess::send(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] auto n = ::write(m_state->input.get(), text.data(), text.size());
}

void ChildProcess::end_input() { m_state->input = UniqueFd(); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    // Once reaped, the pid may be given to another process, so it must not be used again.
    if (m_state->exit_code || m_state->pid <= 0) return m_state->exit_code;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(m_state->pid, &status, WNOHANG) == m_state->pid) {
            // A child ended by SIGKILL, signal 9, gives 137.
            m_state->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_state->exit_code;
        }
        // Tested after `waitpid`, so even a limit of zero looks once.
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

void ChildProcess::kill() {
    if (m_state->exit_code || m_state->pid <= 0) return;
    ::kill(m_state->pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait needs no limit; it also keeps a zombie
    // from staying behind.
    int status = 0;
    ::waitpid(m_state->pid, &status, 0);
    m_state->exit_code = 128 + SIGKILL;
}

}  // namespace qova::test_support
