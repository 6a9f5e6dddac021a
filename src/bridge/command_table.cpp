#include "bridge/command_table.hpp"

#include <algorithm>
#include <array>

namespace qova::bridge {

namespace {

constexpr ArgSpec URL_ARGS[] = {{"url", ArgType::String}};
constexpr ArgSpec INPUT_ARGS[] = {{"input", ArgType::String}};
constexpr ArgSpec CONFIG_ARGS[] = {{"config", ArgType::OptionalPrinterConfig}};
constexpr ArgSpec PRINT_ARGS[] = {{"png", ArgType::String}, {"config", ArgType::OptionalPrinterConfig}};
constexpr ArgSpec PIN_SAVE_ARGS[] = {{"account", ArgType::PinAccount}, {"deviceSecret", ArgType::String}};
constexpr ArgSpec EMAIL_ARGS[] = {{"email", ArgType::String}};

using M = CommandMode;

constexpr std::array COMMANDS = {
    CommandSpec{"app_info", M::Sync, {}},
    CommandSpec{"toggle_fullscreen", M::Sync, {}},
    CommandSpec{"open_external", M::Sync, URL_ARGS},
    CommandSpec{"auth_start", M::Sync, {}},
    CommandSpec{"auth_poll", M::Sync, {}},
    CommandSpec{"auth_cancel", M::Sync, {}},
    CommandSpec{"auth_submit", M::Sync, INPUT_ARGS},
    CommandSpec{"printer_config_get", M::Sync, {}},
    CommandSpec{"printer_config_set", M::Sync, CONFIG_ARGS},
    CommandSpec{"printer_list", M::Async, {}},
    CommandSpec{"print_raster", M::Async, PRINT_ARGS},
    CommandSpec{"open_drawer", M::Async, CONFIG_ARGS},
    CommandSpec{"update_check", M::Async, {}},
    CommandSpec{"pin_accounts", M::Sync, {}},
    CommandSpec{"pin_save", M::Sync, PIN_SAVE_ARGS},
    CommandSpec{"pin_secret", M::Sync, EMAIL_ARGS},
    CommandSpec{"pin_forget", M::Sync, EMAIL_ARGS},
};

std::string permission_identifier(std::string_view prefix, std::string_view command) {
    std::string identifier(prefix);
    for (char c : command) identifier += (c == '_') ? '-' : c;
    return identifier;
}

}  // namespace

std::span<const CommandSpec> command_table() { return COMMANDS; }

const CommandSpec* find_command(std::string_view name) {
    const auto it = std::find_if(COMMANDS.begin(), COMMANDS.end(), [&](const CommandSpec& c) { return c.name == name; });
    return it == COMMANDS.end() ? nullptr : &*it;
}

std::vector<Permission> permission_manifest() {
    std::vector<Permission> manifest;
    for (const auto& command : COMMANDS) {
        manifest.push_back({permission_identifier("allow-", command.name), command.name, true});
        manifest.push_back({permission_identifier("deny-", command.name), command.name, false});
    }
    return manifest;
}

std::vector<std::string> command_permissions() {
    std::vector<std::string> permissions;
    for (const auto& command : COMMANDS) permissions.push_back(permission_identifier("allow-", command.name));
    return permissions;
}

}  // namespace qova::bridge
