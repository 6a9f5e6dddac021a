// termios2 and BOTHER come from the kernel's own headers, whose struct termios clashes
// with the C library's: this file includes no <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/serial_speed.hpp"

namespace qova::platform::linux_backend {

namespace {

struct RateCode {
    std::uint32_t baud;
    tcflag_t code;
};

// Rates that have a classic code keep it, so that programs reading the port with the
// classic interface (stty, cfgetospeed) still see the rate.
constexpr RateCode CLASSIC_RATES[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

tcflag_t rate_code(std::uint32_t baud) {
    for (const auto& rate : CLASSIC_RATES) {
        if (rate.baud == baud) return rate.code;
    }
    return BOTHER;
}

// A driver that cannot run at a rate answers with the nearest it can, or falls back to
// another. A serial receiver samples correctly up to about 2 % off its own rate; beyond
// that the port has in effect refused the rate.
bool runs_at(std::uint32_t actual, std::uint32_t asked) {
    const std::uint64_t off = actual > asked ? actual - asked : asked - actual;
    return off * 50 <= asked;
}

tl::unexpected<PrinterError> failed() { return printer_error(PrinterErrorKind::OpenFailed, std::strerror(errno)); }

}  // namespace

PrinterSendResult set_serial_speed(int fd, std::uint32_t baud) {
    // Rate 0 means "hang up" to a serial driver.
    if (baud == 0) return printer_error(PrinterErrorKind::BadSetting, "0");
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0) return failed();
    // No separate input rate: the input follows the output.
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= rate_code(baud);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    if (::ioctl(fd, TCSETS2, &settings) != 0) {
        return errno == EINVAL ? printer_error(PrinterErrorKind::BadSetting, std::to_string(baud)) : failed();
    }
    termios2 applied{};
    if (::ioctl(fd, TCGETS2, &applied) != 0) return failed();
    if (!runs_at(applied.c_ospeed, baud)) return printer_error(PrinterErrorKind::BadSetting, std::to_string(baud));
    return {};
}

}  // namespace qova::platform::linux_backend
