#pragma once

#include "common/json.hpp"

namespace qova::shell {

// {"version", "platform", "arch"} in that order: which shell the web application runs in.
Json app_info();

}  // namespace qova::shell
