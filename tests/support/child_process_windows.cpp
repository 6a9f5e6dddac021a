/*
 * Starts a child program with its standard input and output joined to this process by two
 * anonymous pipes, so that a test can talk to it line by line. The constructor keeps this side's
 * pipe ends and the process handle in `State`, and the other methods work on those. Output passes
 * from the pipe into a buffer, from which whole lines are cut. The exit code is stored once seen,
 * and both waiting and killing look there first. Destruction closes the input, allows ten seconds
 * for an exit, then kills.
 */
#include <windows.h>

#include "child_process.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/unique_handle.hpp"

namespace qova::test_support {

namespace {

using platform::windows_backend::quote_argument;
using platform::windows_backend::to_utf16;
using platform::windows_backend::UniqueHandle;
using Clock = std::chrono::steady_clock;

// This process's standard error, as a handle the child may inherit; empty where there is
// none to give.
UniqueHandle inheritable_error_output() {
    HANDLE copy = nullptr;
    const HANDLE error_output = ::GetStdHandle(STD_ERROR_HANDLE);
    // GetStdHandle gives null where there is no such stream and INVALID_HANDLE_VALUE on failure.
    // The duplicate is inheritable, while the original handle's own setting stays as it was.
    if (error_output == nullptr || error_output == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), error_output, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return UniqueHandle();
    }
    return UniqueHandle(copy);
}

// CreateProcessW's environment block: every entry ends with a null, the block with one more.
std::wstring environment_block(const std::vector<std::string>& entries) {
    std::wstring block;
    // For example, "A=1" and "B=2" become A=1\0B=2\0\0.
    for (const auto& entry : entries) {
        block += to_utf16(entry);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

}  // namespace

struct ChildProcess::State {
    UniqueHandle process;
    std::optional<int> exit_code;
    UniqueHandle input;
    UniqueHandle output;
    std::string buffer;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::optional<std::vector<std::string>>& environment)
    : m_state(std::make_unique<State>()) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input_read = nullptr;
    HANDLE input_write = nullptr;
    HANDLE output_read = nullptr;
    HANDLE output_write = nullptr;
    // An early return leaves `process` empty, so wait() gives no exit code at once and kill() does
    // nothing.
    if (!::CreatePipe(&input_read, &input_write, &inherit, 0)) return;
    UniqueHandle child_input(input_read);
    m_state->input = UniqueHandle(input_write);
    if (!::CreatePipe(&output_read, &output_write, &inherit, 0)) return;
    // The child's ends are locals, closed when the constructor returns. If this process kept the
    // write end open, line() could not see the output end after the child exits.
    UniqueHandle child_output(output_write);
    m_state->output = UniqueHandle(output_read);
    // Only the child's ends go to the child: a copy of this end would keep its input open.
    ::SetHandleInformation(m_state->input.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(m_state->output.get(), HANDLE_FLAG_INHERIT, 0);
    const UniqueHandle child_error = inheritable_error_output();

    std::wstring command = quote_argument(to_utf16(program));
    for (const auto& arg : args) command += L" " + quote_argument(to_utf16(arg));
    // No environment and an empty one differ: without a value CreateProcessW gets null and the
    // child inherits this process's variables.
    std::wstring block = environment_block(environment.value_or(std::vector<std::string>()));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_input.get();
    startup.hStdOutput = child_output.get();
    startup.hStdError = child_error.get();
    PROCESS_INFORMATION process{};
    // The program is the first quoted word of the command line, as no application name is passed.
    // CreateProcessW may write into that buffer, hence data() of a non-const string.
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                         environment ? block.data() : nullptr, nullptr, &startup, &process)) {
        m_state->process = UniqueHandle(process.hProcess);
        ::CloseHandle(process.hThread);
    }
}

ChildProcess::~ChildProcess() {
    end_input();
    if (!wait(std::chrono::seconds(10))) kill();
}

std::string ChildProcess::line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (const auto end = m_state->buffer.find('\n'); end != std::string::npos) {
            std::string line = m_state->buffer.substr(0, end);
            // With "a\r\nb" buffered, `end` is 2: "a" is returned and "b" stays for the next call.
            m_state->buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        // An anonymous pipe cannot be waited on with a time limit: it is looked into.
        DWORD available = 0;
        if (!::PeekNamedPipe(m_state->output.get(), nullptr, 0, nullptr, &available, nullptr)) {
            return "(output ended)";
        }
        if (available == 0) {
            // The deadline counts only while the pipe is empty, so even a zero limit returns a
            // line that has already arrived.
            if (Clock::now() >= deadline) return "(nothing within " + std::to_string(limit.count()) + " ms)";
            ::Sleep(10);
            continue;
        }
        char chunk[512];
        DWORD n = 0;
        // Bytes are known to be waiting, so this does not block; 1300 of them without a newline
        // take three passes: 512, 512 and 276.
        if (!::ReadFile(m_state->output.get(), chunk, sizeof chunk, &n, nullptr) || n == 0) return "(output ended)";
        m_state->buffer.append(chunk, n);
    }
}

void ChildProcess::send(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(m_state->input.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void ChildProcess::end_input() { m_state->input.reset(); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    // Empty means either still running at the limit or never started.
    if (m_state->exit_code || !m_state->process) return m_state->exit_code;
    if (::WaitForSingleObject(m_state->process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(m_state->process.get(), &code);
    m_state->exit_code = static_cast<int>(code);
    return m_state->exit_code;
}

void ChildProcess::kill() {
    if (m_state->exit_code || !m_state->process) return;
    ::TerminateProcess(m_state->process.get(), 9);
    // TerminateProcess returns before the process is gone; this wait stores its exit code.
    wait(std::chrono::seconds(10));
}

}  // namespace qova::test_support
