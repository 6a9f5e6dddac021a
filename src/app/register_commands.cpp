#include "app/register_commands.hpp"

#include <exception>
#include <functional>
#include <memory>

#include "bridge/messages.hpp"
#include "pin/pin_accounts.hpp"
#include "pin/pin_vault.hpp"
#include "print/print_commands.hpp"
#include "print/printer_settings.hpp"
#include "shell/app_info.hpp"
#include "shell/navigation_policy.hpp"

namespace qova::app {

namespace {

using bridge::CommandCall;

Result<Json> done(Status status) {
    if (!status) return tl::unexpected(status.error());
    return nullptr;
}

// A task that answers with what `work` returns. It runs on the blocking pool, whose
// threads no exception may leave: whatever `work` throws is answered as well.
std::function<void()> answering(bridge::Answer answer, std::function<Result<Json>()> work) {
    return [answer = std::move(answer), work = std::move(work)] {
        try {
            answer(work());
        } catch (const std::exception& e) {
            answer(fail(bridge::messages::internal_error(e.what())));
        } catch (...) {
            answer(fail(bridge::messages::internal_error("unknown")));
        }
    };
}

// Runs `work` on the blocking pool and answers from there. A printer that takes its
// whole time-out then holds a thread of that pool, never one of the workers that every
// other async command needs.
void answer_from_blocking_pool(Runtime& runtime, bridge::Answer answer, std::function<Result<Json>()> work) {
    runtime.spawn_blocking(answering(std::move(answer), std::move(work)));
}

// A job through a spooler queue holds its pool thread while it is followed (up to the
// queue's wait); other printers' jobs run on the pool's other threads meanwhile.
void send_from_blocking_pool(Runtime& runtime, platform::PrinterPorts& ports, print::PrintSession& session,
                             Result<print::PrinterJob> job, bridge::Answer answer) {
    if (!job) {
        answer(tl::unexpected(job.error()));
        return;
    }
    answer_from_blocking_pool(runtime, std::move(answer), [&ports, &session, job = std::move(*job)]() -> Result<Json> {
        return done(print::send_job(ports, job, session));
    });
}

void register_printing(bridge::CommandSurface& surface, const CommandContext& context) {
    if (!context.printers || !context.runtime) return;
    platform::PrinterPorts& ports = *context.printers;
    Runtime& runtime = *context.runtime;
    // Without the program's session (tests), one that lives as long as the handlers.
    std::shared_ptr<print::PrintSession> own = context.printing ? nullptr : std::make_shared<print::PrintSession>();
    print::PrintSession* session = context.printing ? context.printing : own.get();
    surface.register_deferred_handler("printer_list", [&ports, &runtime](const CommandCall&, bridge::Answer answer) {
        answer_from_blocking_pool(runtime, std::move(answer),
                                  [&ports]() -> Result<Json> { return print::list_printers(ports); });
    });
    // The encoder runs on the command's worker; only the printer I/O goes to the pool.
    surface.register_deferred_handler("print_raster", [&ports, &runtime, own, session, data_dir = context.data_dir](
                                                          const CommandCall& call, bridge::Answer answer) {
        send_from_blocking_pool(
            runtime, ports, *session,
            print::prepare_print_raster(call.args.string("png"), call.args.printer_config("config"), data_dir),
            std::move(answer));
    });
    surface.register_deferred_handler("open_drawer", [&ports, &runtime, own, session, data_dir = context.data_dir](
                                                         const CommandCall& call, bridge::Answer answer) {
        send_from_blocking_pool(runtime, ports, *session,
                                print::prepare_open_drawer(call.args.printer_config("config"), data_dir),
                                std::move(answer));
    });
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

// The window that owns the calling webview switches between full screen and windowed.
Result<Json> toggle_fullscreen(platform::Gui& gui, const CommandCall& call) {
    platform::Window* window = gui.find_window(call.caller.window_label);
    if (!window) return fail("jendela " + call.caller.window_label + " tidak ditemukan");
    auto fullscreen = window->is_fullscreen();
    if (!fullscreen) return tl::unexpected(fullscreen.error());
    return done(window->set_fullscreen(!*fullscreen));
}

void register_shell_commands(bridge::CommandSurface& surface, const CommandContext& context) {
    if (context.gui) {
        surface.register_handler("toggle_fullscreen", [gui = context.gui](const CommandCall& call) {
            return toggle_fullscreen(*gui, call);
        });
    }
    if (context.opener) {
        surface.register_handler("open_external", [opener = context.opener](const CommandCall& call) {
            return done(shell::open_external(call.args.string("url"), *opener));
        });
    }
}

void register_auth_commands(bridge::CommandSurface& surface, const CommandContext& context) {
    if (!context.auth || !context.opener) return;
    auth::AuthState& state = *context.auth;
    surface.register_handler(
        "auth_start", [&state, opener = context.opener](const CommandCall&) { return done(state.start(*opener)); });
    surface.register_handler("auth_poll", [&state](const CommandCall&) -> Result<Json> { return state.poll(); });
    surface.register_handler("auth_cancel", [&state](const CommandCall&) -> Result<Json> {
        state.cancel();
        return nullptr;
    });
    surface.register_handler(
        "auth_submit", [&state](const CommandCall& call) { return done(state.submit(call.args.string("input"))); });
}

// Runs `work` after every PIN command posted before it and answers with its result.
void in_turn(const Runtime::BlockingStrand& turns, bridge::Answer answer, std::function<Result<Json>()> work) {
    asio::post(turns, answering(std::move(answer), std::move(work)));
}

// A keyring call may wait for the system's unlock prompt, so the PIN commands do their
// work on the blocking pool and the window stays responsive meanwhile. They take turns
// on one strand in the order the page sent them (the UI thread hands them over in that
// order): a pin_accounts after a pin_save sees the new row, and no two of them write
// pin-accounts.json at once.
void register_pin_commands(bridge::CommandSurface& surface, const CommandContext& context) {
    if (!context.runtime) return;
    const Runtime::BlockingStrand turns = context.runtime->blocking_strand();
    surface.register_deferred_handler("pin_accounts",
                                      [turns, data_dir = context.data_dir](const CommandCall&, bridge::Answer answer) {
                                          in_turn(turns, std::move(answer), [data_dir]() -> Result<Json> {
                                              return pin::pin_accounts_to_json(pin::load_pin_accounts(data_dir));
                                          });
                                      });
    if (!context.credentials) return;
    auto vault = std::make_shared<pin::PinVault>(*context.credentials, context.data_dir);
    // The arguments are copied out now: the call and its arguments end with the handler.
    surface.register_deferred_handler("pin_save", [turns, vault](const CommandCall& call, bridge::Answer answer) {
        in_turn(turns, std::move(answer),
                [vault, account = call.args.pin_account("account"), device_secret = call.args.string("deviceSecret")] {
                    return done(vault->save(account, device_secret));
                });
    });
    surface.register_deferred_handler("pin_secret", [turns, vault](const CommandCall& call, bridge::Answer answer) {
        in_turn(turns, std::move(answer), [vault, email = call.args.string("email")]() -> Result<Json> {
            auto secret = vault->secret(email);
            if (!secret) return tl::unexpected(secret.error());
            return Json(std::move(*secret));
        });
    });
    surface.register_deferred_handler("pin_forget", [turns, vault](const CommandCall& call, bridge::Answer answer) {
        in_turn(turns, std::move(answer),
                [vault, email = call.args.string("email")] { return done(vault->forget(email)); });
    });
}

}  // namespace

void register_commands(bridge::CommandSurface& surface, const CommandContext& context) {
    surface.register_handler("app_info", [](const CommandCall&) -> Result<Json> { return shell::app_info(); });
    register_shell_commands(surface, context);
    register_auth_commands(surface, context);
    register_print_settings(surface, context);
    register_printing(surface, context);
    register_pin_commands(surface, context);
}

}  // namespace qova::app
