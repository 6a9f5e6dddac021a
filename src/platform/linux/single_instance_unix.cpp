#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/json.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/single_instance.hpp"

namespace qova::platform {

namespace {

constexpr std::size_t MAX_MESSAGE = 1 << 20;
constexpr int HANDOVER_TIMEOUT_MS = 5000;

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

gboolean run_watch(gint, GIOCondition, gpointer data) {
    return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void delete_watch(gpointer data) { delete static_cast<std::function<bool()>*>(data); }

// Calls `on_ready` on the UI thread whenever `fd` can be read; it returns false to stop.
void watch_fd(int fd, std::function<bool()> on_ready) {
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), run_watch,
                       new std::function<bool()>(std::move(on_ready)), delete_watch);
}

// A directory only this user can enter: $XDG_RUNTIME_DIR, or a private one in /tmp.
Result<std::filesystem::path> runtime_directory(std::string_view identifier) {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir && dir[0] == '/')
        return std::filesystem::path(dir);
    const auto dir = std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error("mkdir"));
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return fail(os_error("stat"));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        return fail(dir.string() + " is not a private folder of this user");
    }
    return dir;
}

bool peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::getuid();
}

sockaddr_un socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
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

class UnixSingleInstance final : public SingleInstance {
public:
    UnixSingleInstance(UniqueFd listener, std::filesystem::path socket_path, std::filesystem::path lock_path)
        : m_listener(std::move(listener)), m_socket_path(std::move(socket_path)), m_lock_path(std::move(lock_path)) {}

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

    void listen(Gui&, std::function<void(std::vector<std::string>)> on_second_instance) override {
        m_callback = std::move(on_second_instance);
        watch_fd(m_listener.get(), [this] {
            const int client = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) return true;
            if (!peer_is_same_user(client)) {
                ::close(client);
                return true;
            }
            auto buffer = std::make_shared<std::string>();
            watch_fd(client, [this, client, buffer] {
                char chunk[4096];
                const ssize_t n = ::read(client, chunk, sizeof chunk);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
                if (n > 0 && buffer->size() + static_cast<std::size_t>(n) <= MAX_MESSAGE) {
                    buffer->append(chunk, static_cast<std::size_t>(n));
                    return true;
                }
                deliver(client, *buffer, n == 0);
                return false;
            });
            return true;
        });
    }

private:
    void deliver(int client, const std::string& message, bool complete) {
        std::vector<std::string> args;
        const Json parsed = complete ? Json::parse(message, nullptr, false) : Json();
        if (parsed.is_array()) {
            for (const auto& arg : parsed) {
                if (arg.is_string()) args.push_back(arg.get<std::string>());
            }
        }
        send_all(client, "1");
        ::close(client);
        if (complete && m_callback) m_callback(std::move(args));
    }

    UniqueFd m_listener;
    std::filesystem::path m_socket_path;
    std::filesystem::path m_lock_path;
    std::atomic<bool> m_stepped_aside = false;
    std::function<void(std::vector<std::string>)> m_callback;
};

// Hands the arguments to a running instance; false when none answers.
bool hand_over(const std::filesystem::path& path, const std::vector<std::string>& args) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = socket_address(path);
    if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    if (!peer_is_same_user(fd.get())) return false;
    if (!send_all(fd.get(), Json(args).dump(-1, ' ', false, Json::error_handler_t::replace))) return false;
    ::shutdown(fd.get(), SHUT_WR);
    // Wait for the running instance to take the arguments before this one ends.
    pollfd wait{fd.get(), POLLIN, 0};
    char ack = 0;
    return ::poll(&wait, 1, HANDOVER_TIMEOUT_MS) == 1 && ::read(fd.get(), &ack, 1) == 1;
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> acquire_single_instance(std::string_view identifier,
                                                                const std::vector<std::string>& args) {
    auto dir = runtime_directory(identifier);
    if (!dir) return tl::unexpected(dir.error());
    const auto socket_path = *dir / (std::string(identifier) + ".sock");
    const auto lock_path = *dir / (std::string(identifier) + ".lock");

    auto lock = take_launch_lock(lock_path);
    if (!lock) return tl::unexpected(lock.error());

    if (hand_over(socket_path, args)) return std::unique_ptr<SingleInstance>();

    ::unlink(socket_path.c_str());  // left behind by an instance that crashed
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_un address = socket_address(socket_path);
    if (listener.get() < 0) return fail(os_error("socket"));
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail(os_error("bind"));
    }
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(listener.get(), 8) != 0) return fail(os_error("listen"));
    return std::unique_ptr<SingleInstance>(new UnixSingleInstance(std::move(listener), socket_path, lock_path));
}

}  // namespace qova::platform
