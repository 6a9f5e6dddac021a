#pragma once

// Facilities of the Windows edition that are not built yet say so plainly, so that the
// edition can be brought up one facility at a time.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qova::platform::windows_backend {

inline std::string not_available_text(std::string_view facility) {
    return std::string(facility) + " is not available on this system yet";
}

inline tl::unexpected<std::string> not_available(std::string_view facility) {
    return fail(not_available_text(facility));
}

}  // namespace qova::platform::windows_backend
