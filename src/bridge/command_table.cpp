/*
 * Defines which commands exist, which arguments they take and on which thread they run, and
 * derives the permission names from the same list. Dispatch looks a command up with find_command()
 * and decodes by the ArgSpecs it finds. A new command therefore needs one entry here to be
 * callable by name and to have its allow- and deny- permissions.
 */
#include "bridge/command_table.hpp"

#include <algorithm>
#include <array>

namespace qova::bridge {

namespace {

// CommandSpec holds only a span of its arguments, so these arrays need static storage to stay
// valid as long as the table.
constexpr ArgSpec URL_ARGS[] = {{"url", ArgType::String}};
constexpr ArgSpec INPUT_ARGS[] = {{"input", ArgType::String}};
constexpr ArgSpec CONFIG_ARGS[] = {{"config", ArgType::OptionalPrinterConfig}};
constexpr ArgSpec PRINT_ARGS[] = {{"png", ArgType::String}, {"config", ArgType::OptionalPrinterConfig}};
constexpr ArgSpec PIN_SAVE_ARGS[] = {{"account", ArgType::PinAccount}, {"deviceSecret", ArgType::String}};
constexpr ArgSpec EMAIL_ARGS[] = {{"email", ArgType::String}};

using M = CommandMode;

// The order of the entries is also the order of both permission lists below. An empty third field
// means no arguments to decode.
constexpr std::array COMMANDS = {
    CommandSpec{"app_info", M::UiThread, {}},
    CommandSpec{"toggle_fullscreen", M::UiThread, {}},
    CommandSpec{"open_external", M::UiThread, URL_ARGS},
    CommandSpec{"auth_start", M::UiThread, {}},
    CommandSpec{"auth_poll", M::UiThread, {}},
    CommandSpec{"auth_cancel", M::UiThread, {}},
    CommandSpec{"auth_submit", M::UiThread, INPUT_ARGS},
    CommandSpec{"printer_config_get", M::UiThread, {}},
    CommandSpec{"printer_config_set", M::UiThread, CONFIG_ARGS},
    CommandSpec{"printer_list", M::Worker, {}},
    CommandSpec{"print_raster", M::Worker, PRINT_ARGS},
    CommandSpec{"open_drawer", M::Worker, CONFIG_ARGS},
    CommandSpec{"update_check", M::Worker, {}},
    CommandSpec{"pin_accounts", M::UiThread, {}},
    CommandSpec{"pin_save", M::UiThread, PIN_SAVE_ARGS},
    CommandSpec{"pin_secret", M::UiThread, EMAIL_ARGS},
    CommandSpec{"pin_forget", M::UiThread, EMAIL_ARGS},
};

// Underscores become hyphens: "allow-" with "print_raster" gives "allow-print-raster".
std::string permission_identifier(std::string_view prefix, std::string_view command) {
    std::string identifier(prefix);
    for (char c : command) identifier += (c == '_') ? '-' : c;
    return identifier;
}

}  // namespace

std::span<const CommandSpec> command_table() { return COMMANDS; }

// The pointer goes into the static table, so it stays valid for the program's life; dispatch
// relies on that when it hands the spec to a worker.
const CommandSpec* find_command(std::string_view name) {
    const auto it =
        std::find_if(COMMANDS.begin(), COMMANDS.end(), [&](const CommandSpec& c) { return c.name == name; });
    return it == COMMANDS.end() ? nullptr : &*it;
}

std::vector<Permission> permission_manifest() {
    std::vector<Permission> manifest;
    for (const auto& command : COMMANDS) {
        // The identifier is built text, while the command stays the table's own name with its
        // underscores, the form in which requests name it.
        manifest.push_back({permission_identifier("allow-", command.name), command.name, true});
        manifest.push_back({permission_identifier("deny-", command.name), command.name, false});
    }
    return manifest;
}

std::vector<std::string> command_permissions() {
    std::vector<std::string> permissions;
    permissions.reserve(COMMANDS.size());
    for (const auto& command : COMMANDS) permissions.push_back(permission_identifier("allow-", command.name));
    return permissions;
}

}  // namespace qova::bridge
