#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/linux/printer_backends.hpp"
#include "platform/linux/serial_speed.hpp"

namespace qova::platform::linux_backend {

namespace {

constexpr std::size_t PIECE = 512;
// Each piece, and then the emptying of the port's queue, must be done within this time.
constexpr auto TIME_ALLOWED = std::chrono::seconds(10);
// A pseudo-terminal does not always wake a writer when room frees up (measured: the
// wait ran on to its time-out with room long free), so waits are cut into slices.
constexpr int SLICE_MS = 100;

using Clock = std::chrono::steady_clock;

tl::unexpected<PrinterError> open_failed() { return printer_error(PrinterErrorKind::OpenFailed, std::strerror(errno)); }
tl::unexpected<PrinterError> send_failed() { return printer_error(PrinterErrorKind::SendFailed, std::strerror(errno)); }

// Terminals that are never a printer's port, whatever name or link leads to them
// (device numbers from the kernel's Documentation/admin-guide/devices.txt): major 4
// minors 0-63 are the virtual consoles, major 5 minors below 64 are /dev/tty (the
// caller's own terminal), /dev/console, /dev/ptmx and /dev/ttyprintk. Pseudo-terminals
// (majors 136-143) stay allowed: Bluetooth and network bridges present their virtual
// ports as pseudo-terminals.
bool is_never_a_port(dev_t device) {
    const unsigned major_number = major(device);
    return (major_number == 4 || major_number == 5) && minor(device) < 64;
}

int slice_of(Clock::duration left) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(ms, SLICE_MS));
}

// The open port: exclusive for as long as it is held, and released on every path.
class Port {
public:
    ~Port() {
        if (m_fd < 0) return;
        // Closing waits (up to the driver's closing time, 30 s by default) for output
        // still queued; a job that failed drops it instead.
        if (!m_sent) ::tcflush(m_fd, TCOFLUSH);
        // The exclusive mark would otherwise outlive this process on a pseudo-terminal.
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
    }

    PrinterSendResult open(const std::string& path, std::uint32_t baud) {
        // Refused before opening: opening is already an effect on some of them (a
        // virtual console not in use gets allocated), and /dev/tty without a controlling
        // terminal fails with a misleading "No such device or address".
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0 && S_ISCHR(named.st_mode) && is_never_a_port(named.st_rdev)) {
            return printer_error(PrinterErrorKind::NotSerialDevice);
        }
        // Non-blocking, so that opening never waits for a modem line.
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) return open_failed();
        // Checked again on what was opened: the path may have changed since.
        struct stat info {};
        if (::fstat(m_fd, &info) != 0) return open_failed();
        if (!S_ISCHR(info.st_mode) || !::isatty(m_fd) || is_never_a_port(info.st_rdev)) {
            return printer_error(PrinterErrorKind::NotSerialDevice);
        }
        // TIOCEXCL is not enforced against root, so a lock guards the port as well.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            return errno == EWOULDBLOCK ? printer_error(PrinterErrorKind::Busy) : open_failed();
        }
        if (::ioctl(m_fd, TIOCEXCL) != 0) return open_failed();

        termios tio{};
        if (::tcgetattr(m_fd, &tio) != 0) return open_failed();
        ::cfmakeraw(&tio);
        tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) return open_failed();
        return set_serial_speed(m_fd, baud);
    }

    // An answer the printer gave to an earlier job's question must not pass for today's.
    bool check(const BeforeJob& before_job) {
        if (before_job) ::tcflush(m_fd, TCIFLUSH);
        return check_before_job(m_fd, before_job);
    }

    PrinterSendResult send(std::span<const std::uint8_t> bytes) {
        for (std::size_t offset = 0; offset < bytes.size(); offset += PIECE) {
            if (auto written = write_piece(bytes.subspan(offset, std::min(PIECE, bytes.size() - offset))); !written) {
                return written;
            }
        }
        auto drained = drain();
        m_sent = drained.has_value();
        return drained;
    }

private:
    // A printer that takes a byte now and then must not hold the port for ever: the
    // whole piece counts against the time allowed, not each wait.
    PrinterSendResult write_piece(std::span<const std::uint8_t> piece) {
        const auto deadline = Clock::now() + TIME_ALLOWED;
        while (!piece.empty()) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return printer_error(PrinterErrorKind::TimedOut);
            pollfd ready{m_fd, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, slice_of(left));
            if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
            if (polled < 0) return send_failed();
            if (ready.revents & (POLLERR | POLLHUP)) return printer_error(PrinterErrorKind::PeerGone);
            const ssize_t n = ::write(m_fd, piece.data(), piece.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) return send_failed();
            piece = piece.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

    // tcdrain() waits without limit, and a stalled USB adapter or Bluetooth link never
    // empties; the driver's output queue is watched instead, within the time allowed.
    PrinterSendResult drain() {
        const auto deadline = Clock::now() + TIME_ALLOWED;
        for (;;) {
            int queued = 0;
            if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0) return send_failed();
            if (queued <= 0) return {};
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return printer_error(PrinterErrorKind::TimedOut);
            ::poll(nullptr, 0, slice_of(left));
        }
    }

    int m_fd = -1;
    bool m_sent = false;
};

}  // namespace

PrinterSendResult serial_send(std::string_view port_name, std::uint32_t baud, std::span<const std::uint8_t> bytes,
                              const BeforeJob& before_job) {
    Port port;
    if (auto opened = port.open(std::string(port_name), baud); !opened) return opened;
    if (!port.check(before_job)) return printer_error(PrinterErrorKind::HeldBack);
    return port.send(bytes);
}

// A tty backed by hardware has a "device" link; legacy 8250 ports that exist only as
// placeholders report UART type 0.
std::vector<std::string> serial_port_paths(const std::string& sysfs_root) {
    namespace fs = std::filesystem;
    std::vector<std::string> ports;
    // The range-for form throws when reading the folder fails halfway; this one stops,
    // and a list read only in part is no list.
    std::error_code error;
    for (fs::directory_iterator it(fs::path(sysfs_root) / "class" / "tty", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path& entry = it->path();
        std::error_code e;
        if (!fs::exists(entry / "device", e)) continue;
        std::ifstream type(entry / "type");
        int uart = -1;
        if (type >> uart && uart == 0) continue;
        ports.push_back("/dev/" + entry.filename().string());
    }
    if (error) return {};
    return ports;
}

}  // namespace qova::platform::linux_backend
