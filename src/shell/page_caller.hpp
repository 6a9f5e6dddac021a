#pragma once

// Who sent a page request, decided from what the engine reported: the window it came
// from and the origin of the sending frame. The permission check rests on this.

#include <string_view>

#include "bridge/permissions.hpp"

namespace qova::shell {

// A request counts as the embedded pages' only when its origin is exactly the asset
// origin; every other origin, "null" and text that is no origin, is what it is.
bridge::Caller caller_of(std::string_view window_label, std::string_view origin);

}  // namespace qova::shell
