#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qova::test_support {

// The output rate a serial device is set to, read with the kernel's termios2 (the C
// library's interface shows only the classic rates).
std::optional<std::uint32_t> output_speed(const std::string& path);

}  // namespace qova::test_support
