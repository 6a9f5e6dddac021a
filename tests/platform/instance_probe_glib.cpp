// The probe's running instance on Linux: a GLib main loop, as in the shell, with
// commands to use up and give back descriptors and to count the loop's wakeups:
// "fill" ("filled N"), "release" ("released"), "wakeups" ("wakeups N").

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
#include "instance_probe.hpp"
#include "no_gui.hpp"
#include "platform/gui.hpp"
#include "platform/single_instance.hpp"

namespace qova::probe {

namespace {

using test_support::NoGui;

// State that on_input and command share. It lives on serve's stack, which is long enough because
// the loop runs inside that call.
struct Server {
    GMainLoop* loop = nullptr;
    std::vector<int> fillers;
    std::string pending;
};

unsigned long wakeups = 0;

// Counts before it blocks, so the poll that the loop is about to sleep in is already included.
gint counting_poll(GPollFD* fds, guint count, gint timeout) {
    ++wakeups;
    return g_poll(fds, count, timeout);
}

void command(Server& server, const std::string& line) {
    if (line == "fill") {
        // Opens until open fails, as it does once the limit set by prepare is reached. The number
        // printed is how many descriptors were still free.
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
    // 0 is the end of the input and a negative value an error; both end the loop, and serve with
    // it.
    if (n <= 0) {
        g_main_loop_quit(server.loop);
        return G_SOURCE_REMOVE;
    }
    server.pending.append(chunk, static_cast<std::size_t>(n));
    // One read may carry several commands or only part of one: from "fill", a newline and "rel",
    // this runs fill and keeps rel until the rest arrives.
    for (std::size_t end; (end = server.pending.find('\n')) != std::string::npos;) {
        const std::string line = server.pending.substr(0, end);
        server.pending.erase(0, end + 1);
        command(server, line);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

// serve MAX_FILES: the descriptors the instance may have open.
bool prepare(const std::string& mode, const std::vector<std::string>& options) {
    if (mode != "serve" || options.empty()) return true;
    const rlim_t files = std::strtoul(options[0].c_str(), nullptr, 10);
    const rlimit limit{files, files};
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int serve(platform::SingleInstance& instance, const std::string& mode) {
    NoGui gui;
    // An indent of -1 keeps the JSON on one line, and newlines inside an argument are escaped, so
    // each launch prints exactly one line.
    const auto print = [](platform::SecondLaunch received) { say("args " + Json(received.args).dump(-1, ' ', true)); };
    if (mode == "frozen") {
        instance.listen(gui, print);
        say("serving");
        char chunk[256];
        // Blocks in read and runs no main loop, so work queued for the main loop gets no turn.
        while (::read(STDIN_FILENO, chunk, sizeof chunk) > 0) {
        }
        return 0;
    }
    // nullptr means the default context, which is also the one the loop below runs on.
    g_main_context_set_poll_func(nullptr, counting_poll);
    Server server;
    server.loop = g_main_loop_new(nullptr, FALSE);
    instance.listen(gui, print);
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &server);
    say("serving");
    g_main_loop_run(server.loop);
    g_main_loop_unref(server.loop);
    return 0;
}

}  // namespace qova::probe
