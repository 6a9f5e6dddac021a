#include "app/run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/embedded_assets.hpp"
#include "app/link_facility.hpp"
#include "app/register_commands.hpp"
#include "app/updater_http.hpp"
#include "app/window_recovery.hpp"
#include "bridge/command_surface.hpp"
#include "bridge/page_protocol.hpp"
#include "common/app_identity.hpp"
#include "common/diagnostic_log.hpp"
#include "common/runtime.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/file_replace.hpp"
#include "platform/gui.hpp"
#include "platform/link_scheme.hpp"
#include "platform/process_life.hpp"
#include "platform/single_instance.hpp"
#include "platform/system_opener.hpp"
#include "platform/system_random.hpp"
#include "platform/updater_io.hpp"
#include "shell/download_target.hpp"
#include "shell/messages.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/page_caller.hpp"
#include "shell/page_scripts.hpp"
#include "shell/shell_config.hpp"
#include "shell/window_state.hpp"
#include "updater/manifest.hpp"
#include "updater/messages.hpp"
#include "updater/update_check.hpp"
#include "updater_trust.hpp"
#include "url/unicode.hpp"

namespace qova::app {

namespace {

constexpr std::string_view LINK_SCHEME = "dovedod";
constexpr std::string_view WINDOW_STATE_FILE = ".window-state.json";
constexpr std::string_view LOGO_PATH = "/logo.png";
// Installers the updater downloaded stay in the temporary folder (one cannot remove
// itself while it runs); a day later no update is still using one.
constexpr std::chrono::hours OLD_DOWNLOAD_AGE{24};

void open_log() {
    if (const auto path = platform::log_file_path(); !path.empty()) open_log_file(path, APP_VERSION);
}

// Ends the process after what it wrote has reached the log file, or a moment has passed.
[[noreturn]] void end_process(int status) {
    flush_log_file(std::chrono::milliseconds(500));
    std::fflush(nullptr);
    std::_Exit(status);
}

// A start-up failure is shown as well as written: started from its icon, the program
// has no error stream anyone reads, and no window to tell the cashier in. A launch that
// never became the running instance writes no log: the log is the running one's.
[[noreturn]] void fatal(std::string_view reason) {
    const auto text = shell::messages::startup_failed(reason);
    diagnostic(text);
    flush_log_file(std::chrono::milliseconds(500));
    platform::Gui::show_startup_failure(PRODUCT_NAME, text);
    end_process(1);
}

class SystemRandom final : public auth::RandomSource {
public:
    void fill(std::span<std::uint8_t> bytes) override { platform::fill_system_random(bytes); }
};

// The engines ask the navigation rule from inside their navigation events, which must
// return before the engine goes on: WebView2 holds navigations until its handlers return
// and does not support being called back into from them. The system browser is started
// afterwards, from the UI thread's loop, and only its failure is reported.
class OpenerAfterEvent final : public platform::SystemOpener {
public:
    OpenerAfterEvent(platform::Gui& gui, platform::SystemOpener& opener) : m_gui(gui), m_opener(opener) {}

    Status open(std::string_view url) override {
        m_gui.post([&opener = m_opener, url = std::string(url)] {
            if (auto opened = opener.open(url); !opened) {
                diagnostic(shell::messages::open_failed(url, opened.error()));
            }
        });
        return {};
    }

private:
    platform::Gui& m_gui;
    platform::SystemOpener& m_opener;
};

// Everything the running shell holds; lives until the process ends.
struct Shell {
    std::unique_ptr<platform::Gui> gui;
    std::unique_ptr<platform::SingleInstance> instance;
    std::unique_ptr<platform::SystemOpener> opener = platform::make_system_opener();
    LinkFacility links{std::string(LINK_SCHEME)};
    Runtime runtime{2, 4};
    std::unique_ptr<bridge::CommandSurface> surface;
    // The navigation rule hands pages to the system from inside the engine's events.
    std::unique_ptr<platform::SystemOpener> navigation_opener;
    std::unique_ptr<shell::NavigationPolicy> navigation;
    SystemRandom random;
    std::unique_ptr<auth::AuthState> auth;
    std::unique_ptr<platform::CredentialStore> credentials = platform::make_credential_store();
    std::unique_ptr<platform::PrinterPorts> printers = platform::make_printer_ports();
    print::PrintSession printing;
    std::unique_ptr<platform::HttpClient> http = make_updater_http_client(30);
    std::unique_ptr<platform::MessageDialogs> dialogs;
    std::unique_ptr<platform::SelfInstaller> installer;
    std::unique_ptr<updater::Updater> updater;
    std::unique_ptr<updater::UpdateSchedule> schedule;
    std::unique_ptr<WindowRecovery> recovery;
};

// QOVA_POS_UPDATE_URL, when set and valid UTF-8, replaces the manifest URL unchanged.
std::optional<std::string> update_url_override() {
    const char* value = std::getenv("QOVA_POS_UPDATE_URL");
    if (!value) return std::nullopt;
    const std::string text(value);
    if (url::utf8_encode(url::utf8_decode(text)) != text) return std::nullopt;
    return text;
}

void setup_updater(Shell& app, const url::Url& prod) {
    app.dialogs = platform::make_message_dialogs(*app.gui, std::string(shell::MAIN_WINDOW_LABEL));
    app.installer = platform::make_self_installer(
        platform::running_executable().value_or("qova-pos").string(), {},
        // The new program must not find this one still the running instance, and this one
        // must stay it when the new program does not start.
        [&app](const std::function<Status()>& start) { return app.instance->make_way_for(start); },
        [] { end_process(0); },
        [](platform::NewProgramFate fate, bool restored) {
            diagnostic(updater::messages::log_line(updater::messages::new_program_line(
                fate == platform::NewProgramFate::Confirmed, fate == platform::NewProgramFate::Ended, restored)));
        });
    updater::UpdaterConfig config{std::string(DEFAULT_UPDATE_URL),
                                  shell::target_text(prod) + "/pos/unduh",
                                  updater::manifest_keys(BUILD_PLATFORM, BUILD_ARCH),
                                  std::string(UPDATER_PUBLIC_KEY),
                                  std::string(APP_VERSION),
                                  update_url_override};
    app.updater = std::make_unique<updater::Updater>(std::move(config), *app.http, *app.dialogs, *app.installer);
    // The check waits for the cashier and the network: it runs on the blocking pool and
    // answers when done.
    app.surface->register_deferred_handler("update_check", [&app](const bridge::CommandCall&, bridge::Answer answer) {
        app.runtime.spawn_blocking([&app, answer] { answer(app.updater->check_for_update(true)); });
    });
    app.schedule = std::make_unique<updater::UpdateSchedule>(app.runtime, *app.updater, std::chrono::seconds(10),
                                                             std::chrono::seconds(21600));
}

Status create_main_window(Shell& app, const url::Url& prod) {
    platform::WindowSpec spec;
    spec.label = std::string(shell::MAIN_WINDOW_LABEL);
    spec.title = std::string(PRODUCT_NAME);
    spec.width = 1280;
    spec.height = 800;
    spec.min_width = 1024;
    spec.min_height = 640;
    spec.asset_scheme = std::string(shell::ASSETS.scheme);
    spec.asset_host = std::string(shell::ASSETS.host);
    spec.assets = find_embedded_asset;
    if (const auto logo = find_embedded_asset(LOGO_PATH)) spec.icon_png = logo->bytes;
    spec.start_url = std::string(shell::LOADER_PAGE_URL);
    spec.main_frame_script = shell::bridge_script(shell::desktop_object_json(shell::target_text(prod)));
    spec.page_api_script = bridge::page_api_script;
    spec.max_page_request = bridge::MAX_PAGE_REQUEST;
    const auto gesture = [](bool user_gesture) {
        return user_gesture ? shell::Gesture::Person : shell::Gesture::Script;
    };
    spec.allow_navigation = [&app, gesture](std::string_view url, bool user_gesture) {
        return app.navigation->allow_navigation(url, gesture(user_gesture)) == shell::Verdict::Allow;
    };
    spec.allow_new_window = [&app, gesture](std::string_view url, bool user_gesture) {
        return app.navigation->allow_new_window(url, gesture(user_gesture)) == shell::Verdict::Allow;
    };
    spec.download_destination = [](std::string_view suggested) {
        const auto dir = platform::user_download_dir();
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        return shell::free_download_path(dir, shell::safe_download_name(suggested), [](const auto& path) {
            std::error_code ignored;
            return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
        });
    };
    spec.download_finished = shell::report_download;
    spec.allow_main_document = [&app, gesture](std::string_view url, bool user_gesture, std::string_view started_from) {
        return app.navigation->allow_main_document(url, gesture(user_gesture), started_from) == shell::Verdict::Allow;
    };
    spec.on_page_request = [&app](platform::PageRequest request) {
        const auto caller =
            request.document_url.empty()
                ? shell::caller_of(request.window_label, request.origin)
                : shell::caller_of_document(request.window_label, request.document_url, request.top_document_url);
        bridge::handle_page_request(*app.surface, caller, request.text, std::move(request.reply));
    };
    spec.engine_failed = [](const std::string& detail) { fatal(shell::messages::window_not_created(detail)); };
    spec.popup_failed = [](const std::string& detail) { diagnostic(shell::messages::popup_not_created(detail)); };
#ifdef QOVA_DEVELOPER_TOOLS
    spec.developer_tools = true;
#endif
    const auto state_file = platform::app_config_dir() / WINDOW_STATE_FILE;
    spec.initial_state = shell::load_window_state(state_file, spec.label);
    spec.closed_with_state = [state_file, label = spec.label](const platform::WindowState& state) {
        if (auto saved = shell::save_window_state(state_file, label, state); !saved) {
            diagnostic(shell::messages::window_state_not_saved(saved.error()));
        }
    };
    app.recovery = std::make_unique<WindowRecovery>(*app.gui, *app.dialogs, app.runtime, *app.navigation);
    app.recovery->attach(spec);
    auto window = app.gui->create_window(std::move(spec));
    if (!window) return fail(shell::messages::window_not_created(window.error()));
    return {};
}

// `activation_token`: the second launch's, when the window comes forward for one.
void raise_main_window(Shell& app, std::string_view activation_token = {}) {
    if (platform::Window* window = app.gui->find_window(shell::MAIN_WINDOW_LABEL)) {
        window->unminimize();
        window->show();
        window->focus(activation_token);
    }
}

Status setup_shell(Shell& app) {
    auto prod = url::parse(shell::PROD_URL);
    if (!prod) {
        diagnostic("PROD_URL valid");
        flush_log_file(std::chrono::milliseconds(500));
        std::abort();
    }
    bridge::PermissionAuthority authority;
    if (auto granted = authority.add(bridge::grant_remote_commands(*prod)); !granted) return granted;
    app.surface = std::make_unique<bridge::CommandSurface>(app.runtime, std::move(authority));
    app.auth = std::make_unique<auth::AuthState>(*prod, app.random, std::chrono::steady_clock::now);
    register_commands(*app.surface,
                      CommandContext{platform::app_data_dir, app.opener.get(), app.gui.get(), app.auth.get(),
                                     app.credentials.get(), app.printers.get(), &app.runtime, &app.printing});

    const auto logo = find_embedded_asset(LOGO_PATH);
    const platform::AppEntry entry{APP_IDENTIFIER, PRODUCT_NAME, APP_DESCRIPTION,
                                   logo ? logo->bytes : std::span<const std::uint8_t>()};
    if (auto registered = platform::register_link_scheme(LINK_SCHEME, entry); !registered) {
        return registered;
    }
    app.links.subscribe(
        [&app](const Json& links) { auth::handle_sign_in_link(*app.auth, links, [&app] { raise_main_window(app); }); });
    app.navigation_opener = std::make_unique<OpenerAfterEvent>(*app.gui, *app.opener);
    app.navigation = std::make_unique<shell::NavigationPolicy>(*prod, *app.navigation_opener);
    setup_updater(app, *prod);
    if (auto created = create_main_window(app, *prod); !created) return created;
    app.schedule->start();
    return {};
}

// A second launch: its links go to the link facility, then the window comes forward.
void on_second_instance(Shell& app, const platform::SecondLaunch& launch) {
    app.links.deliver(launch.args);
    raise_main_window(app, launch.activation_token);
}

// What an update left behind: the new program confirms it runs, and installers
// downloaded earlier go.
void tidy_after_updates() {
    if (const auto program = platform::running_executable()) {
        if (platform::confirm_update(*program)) log_note(shell::messages::update_confirmed(APP_VERSION));
        if (const auto fate = platform::take_update_failure_note(*program)) {
            diagnostic(updater::messages::log_line(
                updater::messages::new_program_line(false, *fate == platform::NewProgramFate::Ended, true)));
        }
    }
    std::error_code error;
    const auto temp = std::filesystem::temp_directory_path(error);
    if (error) return;
    const int removed =
        platform::remove_old_update_downloads(temp, std::filesystem::file_time_type::clock::now(), OLD_DOWNLOAD_AGE);
    if (removed > 0) log_note(shell::messages::old_downloads_removed(removed));
}

}  // namespace

int run(int argc, char** argv) {
    platform::use_parent_console();
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto instance = platform::acquire_single_instance(APP_IDENTIFIER, args);
    if (!instance) fatal(shell::messages::single_instance_failed(instance.error()));
    // A second launch has handed its arguments over: it ends normally, and writes
    // nothing into the running instance's log.
    if (!*instance) return 0;

    static Shell app;
    app.instance = std::move(*instance);
    open_log();
    // A crash, a kill or a power cut in the middle of a save leaves its temporary file
    // behind. No other instance runs and this one has not saved yet: none is in use.
    if (auto data_dir = platform::app_data_dir()) platform::remove_interrupted_saves(*data_dir);
    platform::remove_interrupted_saves(platform::app_config_dir());
    auto gui = platform::Gui::start();
    if (!gui) {
        if (gui.error().kind == platform::GuiErrorKind::NoWebView) {
            fatal(shell::messages::no_webview(gui.error().detail));
        }
        fatal(shell::messages::no_display(gui.error().detail));
    }
    app.gui = std::move(*gui);
    log_note(shell::messages::started(APP_VERSION, BUILD_PLATFORM, BUILD_ARCH, platform::engine_description()));
    platform::restart_after_crash();

    if (auto ready = setup_shell(app); !ready) fatal(ready.error());
    app.instance->listen(*app.gui, [](platform::SecondLaunch second) { on_second_instance(app, second); });
    tidy_after_updates();
    app.links.deliver(args);
    app.gui->run();

    // A job still followed in a spooler queue is taken back before the program goes, so
    // that it cannot print (or open the drawer) when nobody is at the till; that takes a
    // spooler call, never the job's whole wait.
    app.printing.close(std::chrono::seconds(2));
    // Other background work (an update check, a slow printer) is not waited for.
    end_process(0);
}

}  // namespace qova::app
