// The single-instance guard between real processes under Wine: instance_probe plays the
// running instance (with the Win32 Gui's message loop, as in the shell) and the second
// launches. Every process a test starts is ended by it.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/system_text.hpp"

namespace {

using namespace qova;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using platform::windows_backend::quote_argument;
using platform::windows_backend::to_utf16;

struct Handle {
    HANDLE value = nullptr;
    ~Handle() {
        if (value != nullptr && value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
    }
};

// One instance_probe process, talked to line by line.
class Probe {
public:
    explicit Probe(const std::vector<std::string>& args) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE child_input = nullptr;
        HANDLE child_output = nullptr;
        if (!::CreatePipe(&child_input, &m_input.value, &inherit, 0) ||
            !::CreatePipe(&m_output.value, &child_output, &inherit, 0)) {
            return;
        }
        ::SetHandleInformation(m_input.value, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(m_output.value, HANDLE_FLAG_INHERIT, 0);
        std::wstring command = quote_argument(to_utf16(INSTANCE_PROBE));
        for (const auto& arg : args) command += L" " + quote_argument(to_utf16(arg));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_input;
        startup.hStdOutput = child_output;
        startup.hStdError = child_output;
        PROCESS_INFORMATION process{};
        if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &process)) {
            m_process.value = process.hProcess;
            ::CloseHandle(process.hThread);
        }
        ::CloseHandle(child_input);
        ::CloseHandle(child_output);
    }
    ~Probe() {
        end_input();  // a server ends with its input
        if (m_process.value == nullptr) return;
        if (::WaitForSingleObject(m_process.value, 10000) != WAIT_OBJECT_0) {
            ::TerminateProcess(m_process.value, 9);
            ::WaitForSingleObject(m_process.value, 10000);
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // The next line the probe prints within `limit`, or a note that none came.
    std::string line(std::chrono::milliseconds limit = 20s) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            DWORD available = 0;
            if (!::PeekNamedPipe(m_output.value, nullptr, 0, nullptr, &available, nullptr)) return "(output ended)";
            if (available == 0) {
                if (Clock::now() >= deadline) return "(nothing within " + std::to_string(limit.count()) + " ms)";
                ::Sleep(10);
                continue;
            }
            char chunk[512];
            DWORD n = 0;
            if (!::ReadFile(m_output.value, chunk, sizeof chunk, &n, nullptr) || n == 0) return "(output ended)";
            m_buffer.append(chunk, n);
        }
    }
    // The exit code once the process has ended within `limit`.
    std::optional<DWORD> exit_code(DWORD limit_ms = 10000) {
        if (::WaitForSingleObject(m_process.value, limit_ms) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(m_process.value, &code);
        return code;
    }
    void end_input() {
        if (m_input.value != nullptr) ::CloseHandle(m_input.value);
        m_input.value = nullptr;
    }

private:
    Handle m_process;
    Handle m_input;
    Handle m_output;
    std::string m_buffer;
};

// A name no other test run uses.
std::string identifier(const std::string& what) {
    return "qova-probe-" + std::to_string(::GetCurrentProcessId()) + "-" + what;
}

TEST(SingleInstanceWindows, SecondLaunchesHandTheirArgumentsOverAndEndWithoutBecomingIt) {
    const std::string id = identifier("handover");
    Probe server({id, "serve"});
    ASSERT_EQ(server.line(), "serving");
    const std::vector<std::vector<std::string>> cases = {
        {"dovedod://auth?code=abc&state=xyz"},
        {"Struk \xC3\xBC\xC3\xA9", "\xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\xA7\xBE", "C:\\Program Files\\", "a \"b\""},
        {},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(Json(args).dump(-1, ' ', true));
        std::vector<std::string> launch_args = {id, "launch"};
        launch_args.insert(launch_args.end(), args.begin(), args.end());
        Probe launch(launch_args);
        EXPECT_EQ(launch.line(), "delivered");
        EXPECT_EQ(launch.exit_code(), std::optional<DWORD>(0));
        EXPECT_EQ(server.line(), "args " + Json(args).dump(-1, ' ', true));
    }
}

// A launch becomes the running instance only where none runs. One that runs but does
// not take the arguments (its UI thread busy) makes the launch end with an error, and
// stays the running instance.
TEST(SingleInstanceWindows, AnInstanceThatDoesNotAnswerIsNeverTakenOver) {
    struct Case {
        const char* what;
        const char* mode;
    };
    const Case cases[] = {{"listens, its UI thread never turns", "frozen"}, {"listens and answers", "serve"}};
    struct Running {
        std::string id;
        std::unique_ptr<Probe> server;
        std::unique_ptr<Probe> launch;
    };
    std::vector<Running> runs;
    const auto start = Clock::now();
    // All at once: a launch that gets no answer waits its full time.
    for (const auto& c : cases) {
        Running run{identifier(c.mode), nullptr, nullptr};
        run.server = std::make_unique<Probe>(std::vector<std::string>{run.id, c.mode});
        EXPECT_EQ(run.server->line(), "serving") << c.what;
        run.launch = std::make_unique<Probe>(std::vector<std::string>{run.id, "launch", "dovedod://x"});
        runs.push_back(std::move(run));
    }
    EXPECT_EQ(runs[0].launch->line(), "not-answering");
    EXPECT_EQ(runs[1].launch->line(), "delivered");
    std::printf("a launch facing an instance that does not answer gave up after %.1f s\n",
                std::chrono::duration<double>(Clock::now() - start).count());
    // The frozen instance holds on; a launch that comes before it answers does not
    // take its place either.
    Probe later({runs[0].id, "launch"});
    EXPECT_EQ(later.line(), "not-answering");
}

// The user's SID and session make the pipe's name; the test opens connections to it
// that never send anything.
std::wstring pipe_name(const std::string& id) {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    wchar_t* sid = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid);
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    std::wstring name = L"\\\\.\\pipe\\" + to_utf16(id) + L"." + sid + L"." + std::to_wstring(session);
    ::LocalFree(sid);
    return name;
}

// Connections that send nothing take every place the running instance has for waiting
// launches; each is closed after a few seconds, and a real launch gets through.
TEST(SingleInstanceWindows, IdleConnectionsDoNotShutOutASecondLaunch) {
    const std::string id = identifier("idle");
    Probe server({id, "serve"});
    ASSERT_EQ(server.line(), "serving");
    const std::wstring name = pipe_name(id);
    std::vector<std::unique_ptr<Handle>> idle;
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        auto connection = std::make_unique<Handle>();
        connection->value =
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (connection->value != INVALID_HANDLE_VALUE) {
            idle.push_back(std::move(connection));
        } else if (::GetLastError() == ERROR_PIPE_BUSY) {
            // The instance opens a further place as each is taken; none within this
            // wait: every place is taken.
            if (!::WaitNamedPipeW(name.c_str(), 500)) break;
        } else {
            ::Sleep(20);
        }
    }
    ASSERT_FALSE(idle.empty());
    std::printf("%zu idle connections took every place\n", idle.size());
    const auto start = Clock::now();
    Probe launch({id, "launch", "dovedod://after-idle"});
    EXPECT_EQ(launch.line(), "delivered");
    EXPECT_EQ(server.line(), R"(args ["dovedod://after-idle"])");
    std::printf("the launch got through after %.1f s\n", std::chrono::duration<double>(Clock::now() - start).count());
}

}  // namespace
