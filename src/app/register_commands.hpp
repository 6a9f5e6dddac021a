#pragma once

#include "bridge/command_surface.hpp"
#include "platform/app_data_dir.hpp"

namespace qova::app {

// What the command handlers need from the running program.
struct CommandContext {
    DataDirResolver data_dir;
};

// Registers the handlers of every subsystem this build has.
void register_commands(bridge::CommandSurface& surface, const CommandContext& context);

}  // namespace qova::app
