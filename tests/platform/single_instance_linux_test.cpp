// The single-instance guard with real sockets and a real lock file in a private
// runtime folder: in this process (stepping aside for a program it starts), and between
// real processes, where instance_probe runs the guard as the running instance (with a
// GLib main loop, as in the shell) and as second launches. Every process a test starts
// is ended by it.

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "no_gui.hpp"
#include "platform/gui.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/single_instance.hpp"
#include "temp_dir.hpp"

namespace {

using namespace qova;
using namespace std::chrono_literals;
using platform::linux_backend::UniqueFd;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view IDENTIFIER = "com.qovashop.pos.desktop.test";

using test_support::NoGui;

class SingleInstanceGuard : public ::testing::Test {
protected:
    // A socket address holds about a hundred bytes: the folder's name is kept short.
    SingleInstanceGuard() {
        if (::mkdtemp(runtime_dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    }
    ~SingleInstanceGuard() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code error;
        std::filesystem::remove_all(runtime_dir, error);
    }

    std::unique_ptr<platform::SingleInstance> running() {
        auto instance = platform::acquire_single_instance(IDENTIFIER, {});
        EXPECT_TRUE(instance.has_value()) << instance.error().detail;
        if (!instance || !*instance) return nullptr;
        (*instance)->listen(gui, [this](platform::SecondLaunch launch) {
            handed_over.push_back(std::move(launch.args));
            tokens.push_back(std::move(launch.activation_token));
        });
        return std::move(*instance);
    }

    // Runs the main loop, as the running shell's UI thread does, until `future` is ready.
    template <class T>
    T serve_until(std::future<T>& future) {
        while (future.wait_for(0s) != std::future_status::ready) {
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
        }
        return future.get();
    }

    // A launch of the program, as the new one makes it: true when it became the running
    // instance, false when it handed its arguments to one that runs.
    static std::future<bool> launch(std::vector<std::string> args) {
        return std::async(std::launch::async, [args = std::move(args)] {
            auto instance = platform::acquire_single_instance(IDENTIFIER, args);
            return instance.has_value() && *instance != nullptr;
        });
    }

    std::string runtime_dir = "/tmp/qova-instance-XXXXXX";
    NoGui gui;
    std::vector<std::vector<std::string>> handed_over;
    std::vector<std::string> tokens;
};

TEST_F(SingleInstanceGuard, AStartThatFailsLeavesThisTheRunningInstance) {
    auto instance = running();
    ASSERT_NE(instance, nullptr);
    auto stepped = std::async(std::launch::async,
                              [&] { return instance->make_way_for([] { return Status(fail("Exec format error")); }); });
    const Status result = serve_until(stepped);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Exec format error");
    auto later = launch({"dovedod://masuk"});
    EXPECT_FALSE(serve_until(later));
    EXPECT_EQ(handed_over, (std::vector<std::vector<std::string>>{{"dovedod://masuk"}}));
}

// The desktop starts a program with the id of its start-up notification; the window
// that comes forward for the launch needs its time.
TEST_F(SingleInstanceGuard, ASecondLaunchHandsOverTheDesktopsActivationToken) {
    auto instance = running();
    ASSERT_NE(instance, nullptr);
    ::setenv("DESKTOP_STARTUP_ID", "xdg-open-4242-kasir_TIME123456", 1);
    auto with_token = launch({"dovedod://auth?code=a"});
    EXPECT_FALSE(serve_until(with_token));
    ::unsetenv("DESKTOP_STARTUP_ID");
    auto without = launch({"dovedod://auth?code=b"});
    EXPECT_FALSE(serve_until(without));
    EXPECT_EQ(handed_over,
              (std::vector<std::vector<std::string>>{{"dovedod://auth?code=a"}, {"dovedod://auth?code=b"}}));
    EXPECT_EQ(tokens, (std::vector<std::string>{"xdg-open-4242-kasir_TIME123456", ""}));
}

TEST_F(SingleInstanceGuard, TheStartedProgramBecomesTheRunningInstance) {
    auto instance = running();
    ASSERT_NE(instance, nullptr);
    std::future<bool> successor;
    auto stepped = std::async(std::launch::async, [&] {
        return instance->make_way_for([&] {
            successor = launch({});
            // Time for a launch that nothing holds back to reach this instance.
            std::this_thread::sleep_for(200ms);
            return Status();
        });
    });
    EXPECT_TRUE(serve_until(stepped).has_value());
    EXPECT_TRUE(serve_until(successor));
    EXPECT_TRUE(handed_over.empty());
}

constexpr const char* LINK = "dovedod://auth?code=abc&state=xyz";
const std::string LINK_ARGS = R"(args ["dovedod://auth?code=abc&state=xyz"])";

// The test's environment without the variables that choose the runtime folder, plus
// `extra` ("NAME=value").
std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.starts_with("XDG_RUNTIME_DIR=") || text.starts_with("XDG_CACHE_HOME=") || text.starts_with("HOME=")) {
            continue;
        }
        env.push_back(text);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// One instance_probe process, talked to line by line.
class Probe {
public:
    Probe(const std::vector<std::string>& env, const std::vector<std::string>& args)
        : m_child(INSTANCE_PROBE, args, env) {}

    // The next line the probe prints within `limit`, or a note that none came.
    std::string line(std::chrono::milliseconds limit = 10s) { return m_child.line(limit); }
    void send(const std::string& line) { m_child.send(line); }

private:
    test_support::ChildProcess m_child;
};

sockaddr_un address_of(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Connections to `path` that never send anything; a connection the listener's queue has
// no room for is tried again until `budget` runs out.
std::vector<UniqueFd> idle_connections(const fs::path& path, std::size_t count, std::chrono::milliseconds budget) {
    const sockaddr_un address = address_of(path);
    const auto deadline = Clock::now() + budget;
    std::vector<UniqueFd> connections;
    while (connections.size() < count && Clock::now() < deadline) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            connections.push_back(std::move(fd));
        } else {
            std::this_thread::sleep_for(2ms);
        }
    }
    return connections;
}

// How many of `connections` the other side has closed within `limit`.
std::size_t closed_by_peer(const std::vector<UniqueFd>& connections, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::size_t closed = 0;
    for (const auto& fd : connections) {
        pollfd ready{fd.get(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        char byte = 0;
        if (::poll(&ready, 1, static_cast<int>(std::max(left, 0ms).count())) == 1 && ::read(fd.get(), &byte, 1) <= 0) {
            ++closed;
        }
    }
    return closed;
}

class SingleInstance : public ::testing::Test {
protected:
    SingleInstance() {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }
    std::vector<std::string> env() const { return environment({"XDG_RUNTIME_DIR=" + runtime.string()}); }
    std::string socket_path() const { return (runtime / "qova-probe.sock").string(); }

    test_support::TempDir temp;
    fs::path runtime = temp.path() / "runtime";
};

TEST_F(SingleInstance, HundredsOfIdleConnectionsDoNotShutOutASecondLaunch) {
    // This side needs more descriptors than the instance has.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &files);
    // A desktop session's usual limit of descriptors.
    Probe server(env(), {"qova-probe", "serve", "1024"});
    ASSERT_EQ(server.line(), "serving");
    const auto idle = idle_connections(socket_path(), 1100, 5s);
    std::printf("%zu idle connections opened\n", idle.size());

    const auto start = Clock::now();
    Probe launch(env(), {"qova-probe", "launch", LINK});
    EXPECT_EQ(launch.line(30s), "delivered");
    EXPECT_EQ(server.line(), LINK_ARGS);
    std::printf("the second launch got through after %.1f s\n",
                std::chrono::duration<double>(Clock::now() - start).count());
    // None is left open for good: each is closed when the instance has no room for it,
    // or when it has not sent its arguments in time.
    EXPECT_EQ(closed_by_peer(idle, 10s), idle.size());
}

TEST_F(SingleInstance, RunningOutOfDescriptorsDoesNotSpinTheLoopAndPasses) {
    Probe server(env(), {"qova-probe", "serve", "64"});
    ASSERT_EQ(server.line(), "serving");
    server.send("fill");
    ASSERT_EQ(server.line().rfind("filled ", 0), 0u);

    // The launch's connection waits in the queue while the instance cannot accept it.
    Probe launch(env(), {"qova-probe", "launch", LINK});
    std::this_thread::sleep_for(500ms);
    server.send("wakeups");
    const auto before = server.line();
    std::this_thread::sleep_for(1s);
    server.send("wakeups");
    const auto after = server.line();
    ASSERT_TRUE(before.starts_with("wakeups ") && after.starts_with("wakeups ")) << before << " / " << after;
    const auto iterations = std::stoul(after.substr(8)) - std::stoul(before.substr(8));
    std::printf("main loop iterations in one second without descriptors: %lu\n", iterations);
    EXPECT_LT(iterations, 50u);  // a spinning loop makes thousands

    server.send("release");
    EXPECT_EQ(server.line(), "released");
    EXPECT_EQ(launch.line(15s), "delivered");
    EXPECT_EQ(server.line(), LINK_ARGS);
}

// Something at the socket's path that is not a healthy running instance.
class FakeInstance {
public:
    enum class Mode { Nothing, LeftBehind, AcceptsNeverAnswers, AcceptsClosesUnanswered, NeverAccepts };

    FakeInstance(Mode mode, const fs::path& path) : m_mode(mode) {
        if (mode == Mode::Nothing) return;
        m_listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un address = address_of(path);
        const auto* raw = reinterpret_cast<const sockaddr*>(&address);
        m_ready = ::bind(m_listener.get(), raw, sizeof address) == 0 &&
                  ::listen(m_listener.get(), mode == Mode::NeverAccepts ? 0 : 8) == 0;
        if (mode == Mode::LeftBehind) {
            m_listener = UniqueFd();  // the file stays, nobody listens
        } else if (mode == Mode::NeverAccepts) {
            // Fill the queue, so that a further connection waits.
            for (int i = 0; i < 4; ++i) {
                UniqueFd filler(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
                if (::connect(filler.get(), raw, sizeof address) != 0) break;
                m_held.push_back(std::move(filler));
            }
        } else {
            m_thread = std::thread([this] { serve(); });
        }
    }
    ~FakeInstance() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    bool ready() const { return m_mode == Mode::Nothing || m_ready; }

private:
    void serve() {
        while (!m_stop) {
            pollfd ready{m_listener.get(), POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1) continue;
            UniqueFd client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (m_mode == Mode::AcceptsNeverAnswers) m_held.push_back(std::move(client));
        }
    }

    Mode m_mode;
    UniqueFd m_listener;
    bool m_ready = false;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
    std::vector<UniqueFd> m_held;
};

struct PeerCase {
    const char* what;
    FakeInstance::Mode mode;
    const char* outcome;
};

// A launch takes over only where nobody listens. Where an instance listens but does not
// take the arguments (its UI thread busy), the launch ends with an error and leaves that
// instance its socket.
TEST_F(SingleInstance, ALaunchTakesOverOnlyWhereNobodyListens) {
    using Mode = FakeInstance::Mode;
    const PeerCase cases[] = {
        {"no socket", Mode::Nothing, "running"},
        {"socket of an instance that has ended", Mode::LeftBehind, "running"},
        {"accepts and never answers", Mode::AcceptsNeverAnswers, "not-answering"},
        {"accepts and closes unanswered", Mode::AcceptsClosesUnanswered, "not-answering"},
        {"never accepts, queue full", Mode::NeverAccepts, "not-answering"},
    };
    struct Running {
        fs::path socket;
        std::unique_ptr<FakeInstance> peer;
        ino_t inode = 0;
        std::unique_ptr<Probe> launch;
    };
    std::vector<Running> runs;
    const auto start = Clock::now();
    // All at once: a launch that gets no answer waits its full time.
    for (const auto& c : cases) {
        const auto folder = temp.path() / ("runtime-" + std::to_string(runs.size()));
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        Running run;
        run.socket = folder / "qova-probe.sock";
        run.peer = std::make_unique<FakeInstance>(c.mode, run.socket);
        EXPECT_TRUE(run.peer->ready()) << c.what;
        struct stat info {};
        if (::stat(run.socket.c_str(), &info) == 0) run.inode = info.st_ino;
        run.launch = std::make_unique<Probe>(environment({"XDG_RUNTIME_DIR=" + folder.string()}),
                                             std::vector<std::string>{"qova-probe", "launch", LINK});
        runs.push_back(std::move(run));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(runs[i].launch->line(30s), std::string(cases[i].outcome));
        if (std::string(cases[i].outcome) == "not-answering") {
            struct stat info {};
            EXPECT_EQ(::stat(runs[i].socket.c_str(), &info), 0);
            EXPECT_EQ(info.st_ino, runs[i].inode) << "the running instance's socket was replaced";
        }
    }
    std::printf("launches facing an instance that does not answer gave up after %.1f s\n",
                std::chrono::duration<double>(Clock::now() - start).count());
}

struct FolderCase {
    const char* what;
    std::string cache_home;  // empty: unset
    fs::path folder;         // where the socket must be
};

// Without XDG_RUNTIME_DIR the folder is one only this user can create: a name another
// user made first in /tmp changes nothing. A cache folder whose path is too long for a
// socket address works as well.
TEST_F(SingleInstance, WithoutARuntimeFolderTheUsersCacheFolderServes) {
    const std::string identifier = "qova-probe-" + std::to_string(::getpid());
    struct Squatted {
        fs::path path;
        ~Squatted() { fs::remove(path); }
    } squatted{fs::path("/tmp") / (identifier + "-" + std::to_string(::getuid()))};
    std::ofstream(squatted.path) << "taken";
    const fs::path home = temp.path() / "home";
    const fs::path long_cache = temp.path() / std::string(110, 'c') / "cache";
    const FolderCase cases[] = {
        {"~/.cache", "", home / ".cache" / identifier},
        {"XDG_CACHE_HOME too long for a socket address", long_cache.string(), long_cache / identifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> extra = {"HOME=" + home.string()};
        if (!c.cache_home.empty()) extra.push_back("XDG_CACHE_HOME=" + c.cache_home);
        const auto env = environment(extra);
        Probe server(env, {identifier, "serve"});
        ASSERT_EQ(server.line(), "serving");
        struct stat info {};
        ASSERT_EQ(::stat((c.folder / (identifier + ".sock")).c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        ASSERT_EQ(::stat(c.folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        Probe launch(env, {identifier, "launch", LINK});
        EXPECT_EQ(launch.line(), "delivered");
        EXPECT_EQ(server.line(), LINK_ARGS);
    }
}

}  // namespace
