#pragma once

// The operating system's cryptographic random generator.

#include <cstdint>
#include <span>

namespace qova::platform {

// Fills all of `bytes`. The system's generator fails only when the system itself is
// broken; then the process ends rather than hand out guessable bytes.
void fill_system_random(std::span<std::uint8_t> bytes);

}  // namespace qova::platform
