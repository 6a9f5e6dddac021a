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

#include "child_process.hpp"
#include "common/json.hpp"
#include "platform/windows/system_text.hpp"

namespace {

using namespace qova;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
    explicit Probe(const std::vector<std::string>& args) : m_child(INSTANCE_PROBE, args) {}

    // The next line the probe prints within `limit`, or a note that none came.
    std::string line(std::chrono::milliseconds limit = 20s) { return m_child.line(limit); }
    // The exit code once the process has ended within `limit`.
    std::optional<int> exit_code(std::chrono::milliseconds limit = 10s) { return m_child.wait(limit); }

private:
    test_support::ChildProcess m_child;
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
        EXPECT_EQ(launch.exit_code(), std::optional<int>(0));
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
