#pragma once

// A program a test starts and talks to line by line: its standard input and output are
// pipes to the test, its standard error goes where the test's goes. Whatever a test
// starts ends with the test: the destructor closes the child's input, which is how a
// test tells a child to end, waits a while and then kills it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qova::test_support {

class ChildProcess {
public:
    // Starts `program` with `args` (after the program's own name). `environment` holds
    // "NAME=value" entries that replace this process's environment; without it the child
    // inherits this one. Whether it started shows in `line()` and `wait()`.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::optional<std::vector<std::string>>& environment = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line the child prints within `limit`, without its line ending, or a note
    // in parentheses that none came.
    std::string line(std::chrono::milliseconds limit);
    void send(const std::string& line);
    void end_input();
    // The exit code once the child has ended within `limit`; nothing while it runs (or
    // when it never started). A POSIX child ended by a signal gives 128 + the signal.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Ends the child now.
    void kill();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace qova::test_support
