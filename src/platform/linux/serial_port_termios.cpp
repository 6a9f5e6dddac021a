#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/linux/printer_backends.hpp"

namespace qova::platform::linux_backend {

namespace {

constexpr std::size_t PIECE = 512;
constexpr int TIMEOUT_MS = 10'000;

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

std::optional<speed_t> speed_for(std::uint32_t baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return std::nullopt;
    }
}

// The open port: exclusive for as long as it is held, and released on every path.
class Port {
public:
    ~Port() {
        if (m_fd < 0) return;
        // The exclusive mark would otherwise outlive this process on a pseudo-terminal.
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
    }

    PrinterStatus open(const std::string& path, std::uint32_t baud) {
        const auto speed = speed_for(baud);
        if (!speed) return printer_error(PrinterErrorKind::BadSetting, std::to_string(baud));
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
        if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0) return open_failed();
        if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) return open_failed();
        return {};
    }

    // Writes every byte, waiting at most ten seconds whenever the port accepts nothing.
    PrinterStatus write_all(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            pollfd ready{m_fd, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, TIMEOUT_MS);
            if (polled < 0 && errno == EINTR) continue;
            if (polled == 0) return printer_error(PrinterErrorKind::TimedOut);
            if (polled < 0) return send_failed();
            if (ready.revents & (POLLERR | POLLHUP)) return printer_error(PrinterErrorKind::PeerGone);
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) return send_failed();
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

    PrinterStatus drain() {
        while (::tcdrain(m_fd) != 0) {
            if (errno != EINTR) return send_failed();
        }
        return {};
    }

private:
    int m_fd = -1;
};

}  // namespace

PrinterStatus serial_send(std::string_view port_name, std::uint32_t baud, std::span<const std::uint8_t> bytes) {
    Port port;
    if (auto opened = port.open(std::string(port_name), baud); !opened) return opened;
    for (std::size_t offset = 0; offset < bytes.size(); offset += PIECE) {
        if (auto written = port.write_all(bytes.subspan(offset, std::min(PIECE, bytes.size() - offset))); !written) {
            return written;
        }
    }
    return port.drain();
}

// A tty backed by hardware has a "device" link; legacy 8250 ports that exist only as
// placeholders report UART type 0.
std::vector<std::string> serial_port_paths(const std::string& sysfs_root) {
    namespace fs = std::filesystem;
    std::vector<std::string> ports;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(sysfs_root) / "class" / "tty", error)) {
        std::error_code e;
        if (!fs::exists(entry.path() / "device", e)) continue;
        std::ifstream type(entry.path() / "type");
        int uart = -1;
        if (type >> uart && uart == 0) continue;
        ports.push_back("/dev/" + entry.path().filename().string());
    }
    return ports;
}

}  // namespace qova::platform::linux_backend
