#pragma once

#include "auth/auth_state.hpp"
#include "bridge/command_surface.hpp"
#include "common/runtime.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/credential_store.hpp"
#include "platform/gui.hpp"
#include "platform/printer_ports.hpp"
#include "platform/system_opener.hpp"
#include "print/print_session.hpp"

namespace qova::app {

// What the command handlers need from the running program.
struct CommandContext {
    DataDirResolver data_dir;
    platform::SystemOpener* opener = nullptr;  // none in tests without a desktop
    platform::Gui* gui = nullptr;
    auth::AuthState* auth = nullptr;
    platform::CredentialStore* credentials = nullptr;
    platform::PrinterPorts* printers = nullptr;
    Runtime* runtime = nullptr;               // its blocking pool carries printer I/O and keyring calls
    print::PrintSession* printing = nullptr;  // what printing remembers; without it, nothing
};

// Registers the handlers of every subsystem this build has.
void register_commands(bridge::CommandSurface& surface, const CommandContext& context);

}  // namespace qova::app
