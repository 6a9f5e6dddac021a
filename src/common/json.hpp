#pragma once

// One JSON type for the whole shell: ordered, because key order is part of what the
// web application and the settings files see.

#include <nlohmann/json.hpp>

namespace qova {

using Json = nlohmann::ordered_json;

}  // namespace qova
