#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/shared/single_instance_exchange.hpp"
#include "platform/single_instance.hpp"

namespace qova::platform {

namespace {

using linux_backend::UniqueFd;

using Clock = std::chrono::steady_clock;

using namespace instance_exchange;

// A connection accept() could not take (no descriptor left) stays queued and keeps the
// listener readable: watching it meanwhile would spin, so it is looked at again later.
constexpr guint ACCEPT_RETRY_MS = 250;
// Other sources of the UI thread get their turn after this many connections.
constexpr int ACCEPTS_PER_TURN = 32;
constexpr int LISTEN_BACKLOG = 32;

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// The folder that holds the socket and the lock, open for the *at() calls.
struct RuntimeFolder {
    std::filesystem::path path;
    UniqueFd fd;
};

Result<std::filesystem::path> cache_base() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / ".cache";
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
        return std::filesystem::path(entry->pw_dir) / ".cache";
    }
    return fail("neither XDG_CACHE_HOME nor HOME names a cache folder");
}

// Creates the missing folders of `path`, private as the XDG base directory rules ask.
Status make_folders(const std::filesystem::path& path) {
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error("mkdir " + partial.string()));
    }
    return {};
}

// $XDG_RUNTIME_DIR, the session's own folder; without one, a folder in the user's cache
// folder, which no other user can create first (a name in /tmp anyone can take).
Result<RuntimeFolder> runtime_folder(std::string_view identifier) {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && dir[0] == '/') {
        UniqueFd fd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) return fail(os_error(std::string("open ") + dir));
        return RuntimeFolder{dir, std::move(fd)};
    }
    auto base = cache_base();
    if (!base) return tl::unexpected(base.error());
    const auto dir = *base / identifier;
    if (auto made = make_folders(dir); !made) return tl::unexpected(made.error());
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return fail(os_error("open " + dir.string()));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(os_error("stat " + dir.string()));
    if (info.st_uid != ::getuid()) return fail(dir.string() + " belongs to another user");
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return fail(os_error("chmod " + dir.string()));
    return RuntimeFolder{dir, std::move(fd)};
}

// The socket's address. A path too long for sun_path is reached through the open
// folder instead, which names it in a few bytes.
Result<sockaddr_un> socket_address(const RuntimeFolder& folder, const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (folder.path / name).string();
    if (path.size() >= sizeof address.sun_path) path = "/proc/self/fd/" + std::to_string(folder.fd.get()) + "/" + name;
    if (path.size() >= sizeof address.sun_path) return fail("socket name too long: " + name);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

const sockaddr* as_sockaddr(const sockaddr_un& address) { return reinterpret_cast<const sockaddr*>(&address); }

bool peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::getuid();
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Launches take the lock file before they look for a running instance, so that two of
// them never both become it.
Result<UniqueFd> take_launch_lock(const std::filesystem::path& lock_path) {
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return fail(os_error("lock"));
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail(os_error("lock"));
    }
    return lock;
}

int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left, 0));
}

class UnixSingleInstance final : public SingleInstance {
public:
    UnixSingleInstance(UniqueFd listener, std::filesystem::path socket_path, std::filesystem::path lock_path)
        : m_listener(std::move(listener)), m_socket_path(std::move(socket_path)), m_lock_path(std::move(lock_path)) {}
    ~UnixSingleInstance() override {
        if (m_listener_source != 0) g_source_remove(m_listener_source);
        if (m_retry_source != 0) g_source_remove(m_retry_source);
    }
    UnixSingleInstance(const UnixSingleInstance&) = delete;
    UnixSingleInstance& operator=(const UnixSingleInstance&) = delete;

    // The successor is started while this process holds the launch lock: its own launch
    // waits for the lock and only then looks for a running instance. By then either
    // this one has removed its socket (the successor takes over), or the start failed
    // and this one still listens as before. Removing the socket, not closing the
    // listener, is what steps aside: the UI thread may be watching the listener.
    Status make_way_for(const std::function<Status()>& start) override {
        auto lock = take_launch_lock(m_lock_path);
        if (!lock) return tl::unexpected(lock.error());
        if (auto started = start(); !started) return started;
        // Once stepped aside, the socket at the path is the successor's.
        if (!m_stepped_aside.exchange(true)) ::unlink(m_socket_path.c_str());
        return {};
    }

    void listen(Gui&, std::function<void(SecondLaunch)> on_second_instance) override {
        m_callback = std::move(on_second_instance);
        watch_listener();
    }

private:
    // One connection until it has delivered its arguments or run out of time.
    struct Waiting {
        UnixSingleInstance* owner = nullptr;
        UniqueFd fd;
        std::string received;
        guint read_source = 0;
        guint deadline_source = 0;

        ~Waiting() {
            if (read_source != 0) g_source_remove(read_source);
            if (deadline_source != 0) g_source_remove(deadline_source);
        }
    };

    static gboolean on_listener(gint, GIOCondition, gpointer self) {
        return static_cast<UnixSingleInstance*>(self)->accept_connections();
    }
    static gboolean on_accept_retry(gpointer self) {
        auto* instance = static_cast<UnixSingleInstance*>(self);
        instance->m_retry_source = 0;
        instance->watch_listener();
        return G_SOURCE_REMOVE;
    }
    static gboolean on_readable(gint, GIOCondition, gpointer data) {
        auto* waiting = static_cast<Waiting*>(data);
        return waiting->owner->read_arguments(waiting);
    }
    static gboolean on_deadline(gpointer data) {
        auto* waiting = static_cast<Waiting*>(data);
        waiting->deadline_source = 0;
        waiting->owner->forget(waiting);
        return G_SOURCE_REMOVE;
    }

    void watch_listener() { m_listener_source = g_unix_fd_add(m_listener.get(), G_IO_IN, on_listener, this); }

    gboolean accept_connections() {
        for (int turn = 0; turn < ACCEPTS_PER_TURN; ++turn) {
            UniqueFd client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (client.get() < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return G_SOURCE_CONTINUE;
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors or memory: wait for some to come free.
                m_listener_source = 0;
                m_retry_source = g_timeout_add(ACCEPT_RETRY_MS, on_accept_retry, this);
                return G_SOURCE_REMOVE;
            }
            // Beyond the limit the connection is closed unanswered; a real second launch
            // tries again.
            // Connections beyond MAX_WAITING are closed unanswered; their launches try again.
            if (m_waiting.size() >= MAX_WAITING || !peer_is_same_user(client.get())) continue;
            auto waiting = std::make_unique<Waiting>();
            waiting->owner = this;
            waiting->fd = std::move(client);
            waiting->read_source = g_unix_fd_add(waiting->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
                                                 on_readable, waiting.get());
            waiting->deadline_source = g_timeout_add(
                static_cast<guint>(std::chrono::milliseconds(ARGUMENTS_DEADLINE).count()), on_deadline, waiting.get());
            m_waiting.push_back(std::move(waiting));
        }
        return G_SOURCE_CONTINUE;
    }

    gboolean read_arguments(Waiting* waiting) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(waiting->fd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
            if (n > 0 && waiting->received.size() + static_cast<std::size_t>(n) <= MAX_MESSAGE) {
                waiting->received.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            waiting->read_source = 0;
            deliver(waiting, n == 0);
            return G_SOURCE_REMOVE;
        }
    }

    // The arguments of a message that came whole go to the callback; the sender is
    // answered either way, so that it does not try again.
    void deliver(Waiting* waiting, bool complete) {
        auto launch = complete ? decode_launch(waiting->received) : std::nullopt;
        send_all(waiting->fd.get(), "1");
        forget(waiting);
        if (launch && m_callback) m_callback(std::move(*launch));
    }

    void forget(Waiting* waiting) {
        std::erase_if(m_waiting, [waiting](const auto& held) { return held.get() == waiting; });
    }

    UniqueFd m_listener;
    guint m_listener_source = 0;
    guint m_retry_source = 0;
    std::vector<std::unique_ptr<Waiting>> m_waiting;
    std::filesystem::path m_socket_path;
    std::filesystem::path m_lock_path;
    std::atomic<bool> m_stepped_aside = false;
    std::function<void(SecondLaunch)> m_callback;
};

// One connection: connect, send, wait for the answer, all before `deadline`.
Result<Handover> try_hand_over(const sockaddr_un& address, std::string_view message, Clock::time_point deadline) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(os_error("socket"));
    // Connecting waits while the listener's queue is full, and sending while its buffer
    // is; both within the time left.
    const int left = std::max(ms_until(deadline), 1);  // zero would mean no limit
    const timeval limit{left / 1000, static_cast<suseconds_t>(left % 1000) * 1000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    while (::connect(fd.get(), as_sockaddr(address), sizeof address) != 0) {
        if (errno == EINTR) continue;
        if (errno == ENOENT || errno == ECONNREFUSED) return Handover::NobodyListening;
        if (errno == EAGAIN) return Handover::NotAnswering;
        return fail(os_error("connect"));
    }
    if (!peer_is_same_user(fd.get())) return Handover::OtherUser;
    if (!send_all(fd.get(), message)) return errno == EAGAIN ? Handover::NotAnswering : Handover::ClosedUnanswered;
    ::shutdown(fd.get(), SHUT_WR);
    pollfd answer{fd.get(), POLLIN, 0};
    int polled = 0;
    do {
        polled = ::poll(&answer, 1, ms_until(deadline));
    } while (polled < 0 && errno == EINTR);
    if (polled == 0) return Handover::NotAnswering;
    char ack = 0;
    if (polled > 0 && ::read(fd.get(), &ack, 1) == 1) return Handover::Delivered;
    return Handover::ClosedUnanswered;
}

// The desktop hands a program it starts the id of its start-up notification, whose time
// is what lets the running instance's window come to the front.
Result<Handover> hand_over(const sockaddr_un& address, const std::vector<std::string>& args) {
    const char* token = std::getenv("DESKTOP_STARTUP_ID");
    const std::string message = encode_launch(SecondLaunch{args, token != nullptr ? token : ""});
    return hand_over_within_wait([&](Clock::time_point deadline) { return try_hand_over(address, message, deadline); });
}

}  // namespace

tl::expected<std::unique_ptr<SingleInstance>, InstanceError> acquire_single_instance(
    std::string_view identifier, const std::vector<std::string>& args) {
    auto folder = runtime_folder(identifier);
    if (!folder) return failed(folder.error());
    const std::string socket_name = std::string(identifier) + ".sock";
    const auto socket_path = folder->path / socket_name;
    const auto lock_path = folder->path / (std::string(identifier) + ".lock");
    auto address = socket_address(*folder, socket_name);
    if (!address) return failed(address.error());

    auto lock = take_launch_lock(lock_path);
    if (!lock) return failed(lock.error());

    auto handed = hand_over(*address, args);
    if (!handed) return failed(handed.error());
    if (auto ended = handover_result(*handed, socket_path.string())) return std::move(*ended);

    // No process listens: a socket file there was left by an instance that has ended.
    if (::unlinkat(folder->fd.get(), socket_name.c_str(), 0) != 0 && errno != ENOENT) return failed(os_error("unlink"));
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) return failed(os_error("socket"));
    if (::bind(listener.get(), as_sockaddr(*address), sizeof *address) != 0) return failed(os_error("bind"));
    ::fchmodat(folder->fd.get(), socket_name.c_str(), 0600, 0);
    if (::listen(listener.get(), LISTEN_BACKLOG) != 0) return failed(os_error("listen"));
    return std::unique_ptr<SingleInstance>(new UnixSingleInstance(std::move(listener), socket_path, lock_path));
}

}  // namespace qova::platform
