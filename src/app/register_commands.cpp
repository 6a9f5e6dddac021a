#include "app/register_commands.hpp"

#include "shell/app_info.hpp"

namespace qova::app {

void register_commands(bridge::CommandSurface& surface) {
    surface.register_handler("app_info", [](const bridge::CommandCall&) -> Result<Json> { return shell::app_info(); });
}

}  // namespace qova::app
