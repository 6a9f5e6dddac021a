// Kept apart from <termios.h>, whose struct termios clashes with the kernel's headers.
#include "line_speed.hpp"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qova::test_support {

std::optional<std::uint32_t> output_speed(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    termios2 settings{};
    const bool read = ::ioctl(fd, TCGETS2, &settings) == 0;
    ::close(fd);
    if (!read) return std::nullopt;
    return settings.c_ospeed;
}

}  // namespace qova::test_support
