#include "bridge/command_surface.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bridge/messages.hpp"

namespace qova::bridge {

namespace {

// Decodes, runs and answers; no exception leaves, so the page always gets its answer.
void run_command(const CommandSpec& spec, const CommandHandler& handler, const CommandRequest& request) {
    Result<Json> answer = fail(messages::internal_error("no answer"));
    try {
        auto args = decode_args(spec, request.args);
        if (!args) {
            answer = tl::unexpected(args.error());
        } else {
            answer = handler(CommandCall{*args, request.caller});
        }
    } catch (const std::exception& e) {
        answer = fail(messages::internal_error(e.what()));
    } catch (...) {
        answer = fail(messages::internal_error("unknown"));
    }
    try {
        request.reply->send(std::move(answer));
    } catch (...) {
        // The page is gone; there is nobody left to tell.
    }
}

}  // namespace

CommandSurface::CommandSurface(Runtime& runtime, PermissionAuthority authority)
    : m_runtime(runtime), m_authority(std::move(authority)) {}

void CommandSurface::register_handler(std::string_view name, CommandHandler handler) {
    if (!find_command(name)) {
        std::fprintf(stderr, "command %.*s is not in the command table\n", static_cast<int>(name.size()), name.data());
        std::abort();
    }
    m_handlers.insert_or_assign(std::string(name), std::make_shared<const CommandHandler>(std::move(handler)));
}

void CommandSurface::handle(CommandRequest request) {
    if (auto allowed = m_authority.check(request.name, request.caller); !allowed) {
        request.reply->send(tl::unexpected(allowed.error()));
        return;
    }
    if (!dispatch_command(request)) request.reply->send(fail(messages::not_found(request.name)));
}

bool CommandSurface::dispatch_command(CommandRequest& request) {
    const CommandSpec* spec = find_command(request.name);
    const auto it = m_handlers.find(request.name);
    if (!spec || it == m_handlers.end()) return false;

    if (spec->mode == CommandMode::Sync) {
        run_command(*spec, *it->second, request);
        return true;
    }
    m_runtime.spawn([spec, handler = it->second, request = std::move(request)] { run_command(*spec, *handler, request); });
    return true;
}

}  // namespace qova::bridge
