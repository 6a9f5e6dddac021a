#include "bridge/command_surface.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>

#include "bridge/messages.hpp"
#include "common/diagnostic_log.hpp"

namespace qova::bridge {

namespace {

// Sends the first answer only, whichever thread gives it. A failure leaves the command's
// name and error text in the diagnostic log, never its arguments: they carry PINs,
// device secrets and sign-in codes. An empty name logs nothing.
Answer answer_once(std::shared_ptr<Reply> reply, std::string_view name) {
    auto sent = std::make_shared<std::atomic<bool>>(false);
    return [reply = std::move(reply), sent, name](Result<Json> answer) {
        if (sent->exchange(true)) return;
        if (!answer && !name.empty()) diagnostic(messages::command_failed(name, answer.error()));
        try {
            reply->send(std::move(answer));
        } catch (...) {
            // The page is gone; there is nobody left to tell.
        }
    };
}

// Decodes, runs and answers; no exception leaves, so the page always gets its answer.
template <class Handler>
void run_command(const CommandSpec& spec, const Handler& handler, const CommandRequest& request) {
    const Answer answer = answer_once(request.reply, spec.name);
    try {
        auto args = decode_args(spec, request.args);
        if (!args) {
            // The decoder's text quotes the value it refused, which may be a secret: the
            // log gets a text of its own.
            diagnostic(messages::command_failed(spec.name, messages::ARGS_WITHHELD));
            answer_once(request.reply, {})(tl::unexpected(args.error()));
        } else if (handler.later) {
            handler.later(CommandCall{*args, request.caller}, answer);
        } else {
            answer(handler.now(CommandCall{*args, request.caller}));
        }
    } catch (const std::exception& e) {
        answer(fail(messages::internal_error(e.what())));
    } catch (...) {
        answer(fail(messages::internal_error("unknown")));
    }
}

}  // namespace

CommandSurface::CommandSurface(Runtime& runtime, PermissionAuthority authority)
    : m_runtime(runtime), m_authority(std::move(authority)) {}

void CommandSurface::register_handler(std::string_view name, CommandHandler handler) {
    add(name, Handler{std::move(handler), {}});
}

void CommandSurface::register_deferred_handler(std::string_view name, DeferredHandler handler) {
    add(name, Handler{{}, std::move(handler)});
}

void CommandSurface::add(std::string_view name, Handler handler) {
    if (!find_command(name)) {
        diagnostic("command " + std::string(name) + " is not in the command table");
        std::abort();
    }
    m_handlers.insert_or_assign(std::string(name), std::make_shared<const Handler>(std::move(handler)));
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

    if (spec->mode == CommandMode::UiThread) {
        run_command(*spec, *it->second, request);
        return true;
    }
    m_runtime.spawn(
        [spec, handler = it->second, request = std::move(request)] { run_command(*spec, *handler, request); });
    return true;
}

}  // namespace qova::bridge
