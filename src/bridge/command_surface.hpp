#pragma once

// The command surface: permission check, name routing, argument decoding, and the
// sync/async split. Subsystems register their handlers; a name whose subsystem has
// registered nothing is answered "not found".

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/command_args.hpp"
#include "bridge/permissions.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"

namespace qova::bridge {

// Carries one answer back to the page. The platform implements it and marshals the
// answer to the webview's thread; the surface calls `send` exactly once per request.
class Reply {
public:
    virtual ~Reply() = default;
    virtual void send(Result<Json> answer) = 0;
};

struct CommandRequest {
    std::string name;
    Json args;
    Caller caller;
    std::shared_ptr<Reply> reply;
};

struct CommandCall {
    const CommandArgs& args;
    const Caller& caller;
};

using CommandHandler = std::function<Result<Json>(const CommandCall& call)>;

class CommandSurface {
public:
    CommandSurface(Runtime& runtime, PermissionAuthority authority);

    // `name` must be one of the table's commands.
    void register_handler(std::string_view name, CommandHandler handler);

    // The whole path of a request from a page: permission check, then dispatch.
    void handle(CommandRequest request);

    // Takes a request that passed the permission check. Returns false, without
    // answering, when no handler serves the name; otherwise answers exactly once, before
    // returning for sync commands, later from a worker for async ones.
    bool dispatch_command(CommandRequest& request);

private:
    Runtime& m_runtime;
    PermissionAuthority m_authority;
    std::map<std::string, std::shared_ptr<const CommandHandler>, std::less<>> m_handlers;
};

}  // namespace qova::bridge
