// A launch of the shell reduced to its single-instance guard, for the tests to start as
// real processes:
//
//   instance_probe IDENTIFIER launch [ARG...]   acquires with ARGs; prints the outcome
//   instance_probe IDENTIFIER serve [MAX_FILES] acquires, then listens with a GLib main
//                                               loop until its standard input ends
//
// A launch prints one line: "delivered", "running", "not-answering" or "failed DETAIL".
// A server prints "serving", then "args JSON" for each second launch, and answers these
// lines on its standard input: "fill" (use up every descriptor: "filled N"), "release"
// (give them back: "released"), "wakeups" (main loop iterations so far: "wakeups N").

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/gui.hpp"
#include "platform/single_instance.hpp"

namespace {

using namespace qova;

// The guard takes the desktop as a parameter but never uses it.
class NoGui final : public platform::Gui {
public:
    Result<platform::Window*> create_window(platform::WindowSpec) override { return fail("no windows here"); }
    platform::Window* find_window(std::string_view) override { return nullptr; }
    void run() override {}
    void post(std::function<void()>) override {}
};

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

struct Server {
    GMainLoop* loop = nullptr;
    std::vector<int> fillers;
    std::string pending;
};

unsigned long wakeups = 0;

gint counting_poll(GPollFD* fds, guint count, gint timeout) {
    ++wakeups;
    return g_poll(fds, count, timeout);
}

void command(Server& server, const std::string& line) {
    if (line == "fill") {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) server.fillers.push_back(fd);
        say("filled " + std::to_string(server.fillers.size()));
    } else if (line == "release") {
        for (int fd : server.fillers) ::close(fd);
        server.fillers.clear();
        say("released");
    } else if (line == "wakeups") {
        say("wakeups " + std::to_string(wakeups));
    }
}

gboolean on_input(gint fd, GIOCondition, gpointer data) {
    auto& server = *static_cast<Server*>(data);
    char chunk[256];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) {
        g_main_loop_quit(server.loop);
        return G_SOURCE_REMOVE;
    }
    server.pending.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = server.pending.find('\n')) != std::string::npos;) {
        const std::string line = server.pending.substr(0, end);
        server.pending.erase(0, end + 1);
        command(server, line);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string identifier = argv[1];
    const std::string mode = argv[2];
    if (mode == "serve" && argc > 3) {
        const rlim_t files = std::strtoul(argv[3], nullptr, 10);
        const rlimit limit{files, files};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    }
    const std::vector<std::string> args(argv + (mode == "launch" ? 3 : argc), argv + argc);

    auto instance = platform::acquire_single_instance(identifier, args);
    if (!instance) {
        const bool busy = instance.error().kind == platform::InstanceErrorKind::NotAnswering;
        say(busy ? "not-answering" : "failed " + instance.error().detail);
        return 0;
    }
    if (!*instance) {
        say("delivered");
        return 0;
    }
    if (mode == "launch") {
        say("running");
        return 0;
    }

    g_main_context_set_poll_func(nullptr, counting_poll);
    NoGui gui;
    Server server;
    server.loop = g_main_loop_new(nullptr, FALSE);
    (*instance)->listen(gui, [](std::vector<std::string> received) { say("args " + Json(received).dump()); });
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &server);
    say("serving");
    g_main_loop_run(server.loop);
    g_main_loop_unref(server.loop);
    return 0;
}
