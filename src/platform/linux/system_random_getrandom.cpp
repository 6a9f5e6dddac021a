#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "platform/system_random.hpp"

namespace qova::platform {

// getrandom blocks only until the kernel's generator is first seeded, and may return
// fewer bytes than asked for large requests or when a signal arrives.
void fill_system_random(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace qova::platform
