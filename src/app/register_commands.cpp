#include "app/register_commands.hpp"

#include "print/printer_settings.hpp"
#include "shell/app_info.hpp"

namespace qova::app {

namespace {

using bridge::CommandCall;

Result<Json> done(Status status) {
    if (!status) return tl::unexpected(status.error());
    return nullptr;
}

void register_print_settings(bridge::CommandSurface& surface, const CommandContext& context) {
    surface.register_handler("printer_config_get", [data_dir = context.data_dir](const CommandCall&) -> Result<Json> {
        const auto config = print::load_printer_config(data_dir);
        return config ? print::printer_config_to_json(*config) : Json(nullptr);
    });
    surface.register_handler("printer_config_set", [data_dir = context.data_dir](const CommandCall& call) {
        return done(print::store_printer_config(call.args.printer_config("config"), data_dir));
    });
}

}  // namespace

void register_commands(bridge::CommandSurface& surface, const CommandContext& context) {
    surface.register_handler("app_info", [](const CommandCall&) -> Result<Json> { return shell::app_info(); });
    register_print_settings(surface, context);
}

}  // namespace qova::app
