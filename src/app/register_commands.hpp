#pragma once

#include "bridge/command_surface.hpp"

namespace qova::app {

// Registers the handlers of every subsystem this build has.
void register_commands(bridge::CommandSurface& surface);

}  // namespace qova::app
