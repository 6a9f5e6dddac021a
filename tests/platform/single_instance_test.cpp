// The single-instance guard stepping aside for a program it starts, with real sockets
// and a real lock file in a private runtime folder.

#include "platform/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/gui.hpp"

namespace {

using namespace qova;
using namespace std::chrono_literals;

constexpr std::string_view IDENTIFIER = "com.qovashop.pos.desktop.test";

// Second launches reach the running instance through the GLib main loop; the guard
// never touches the Gui it is given.
class NoGui final : public platform::Gui {
public:
    Result<platform::Window*> create_window(platform::WindowSpec) override { return fail("no windows here"); }
    platform::Window* find_window(std::string_view) override { return nullptr; }
    void run() override {}
    void post(std::function<void()>) override {}
};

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
        EXPECT_TRUE(instance.has_value()) << instance.error();
        if (!instance || !*instance) return nullptr;
        (*instance)->listen(gui, [this](std::vector<std::string> args) { handed_over.push_back(std::move(args)); });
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

}  // namespace
