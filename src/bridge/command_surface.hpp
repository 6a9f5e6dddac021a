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

// For an async command that waits a long time (a dialog, a download): the handler gets
// a way to answer later and returns at once, so no worker waits with it. The answer may
// come from any thread; only the first one counts.
using Answer = std::function<void(Result<Json>)>;
using DeferredHandler = std::function<void(const CommandCall& call, Answer answer)>;

class CommandSurface {
public:
    CommandSurface(Runtime& runtime, PermissionAuthority authority);

    // `name` must be one of the table's commands.
    void register_handler(std::string_view name, CommandHandler handler);
    void register_deferred_handler(std::string_view name, DeferredHandler handler);

    // The whole path of a request from a page: permission check, then dispatch.
    void handle(CommandRequest request);

    // Takes a request that passed the permission check. Returns false, without
    // answering, when no handler serves the name; otherwise answers exactly once, before
    // returning for sync commands, later from a worker for async ones.
    bool dispatch_command(CommandRequest& request);

private:
    Runtime& m_runtime;
    PermissionAuthority m_authority;
    struct Handler {
        CommandHandler now;
        DeferredHandler later;
    };
    void add(std::string_view name, Handler handler);

    std::map<std::string, std::shared_ptr<const Handler>, std::less<>> m_handlers;
};

}  // namespace qova::bridge
