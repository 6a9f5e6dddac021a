#pragma once

// Keeps the main window's page working through the day: brings it back after its
// engine process went, asks the cashier about a page that hangs, and waits out an
// outage on the loader page. The core decides; this carries its decisions to the
// window, the dialogs and the timers. UI thread only, but for what it posts there.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/runtime.hpp"
#include "platform/gui.hpp"
#include "platform/updater_io.hpp"
#include "shell/engine_recovery.hpp"
#include "shell/hang_watch.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/outage.hpp"

namespace qova::app {

class WindowRecovery {
public:
    WindowRecovery(platform::Gui& gui, platform::MessageDialogs& dialogs, Runtime& runtime,
                   const shell::NavigationPolicy& navigation)
        : m_gui(gui), m_dialogs(dialogs), m_runtime(runtime), m_navigation(navigation) {}
    WindowRecovery(const WindowRecovery&) = delete;
    WindowRecovery& operator=(const WindowRecovery&) = delete;

    // Takes the window's engine facts and serves its loader page; call before the window
    // is created from `spec`.
    void attach(platform::WindowSpec& spec);

private:
    void engine_gone(const platform::EngineGone& gone);
    void responsiveness_changed(bool responsive);
    bool main_load_failed(const platform::LoadFailure& failure);
    std::optional<platform::Asset> asset(std::string_view path);

    void show_loader(shell::LoaderStart start);
    void carry_out(shell::HangWatch::Action action);
    void ask_about_hang();
    void check_hang_later();
    platform::Window* window();

    platform::Gui& m_gui;
    platform::MessageDialogs& m_dialogs;
    Runtime& m_runtime;
    const shell::NavigationPolicy& m_navigation;
    std::string m_label;
    platform::AssetLookup m_assets;
    shell::RecoveryBudget m_recoveries;
    shell::HangWatch m_hang;
    std::shared_ptr<platform::DialogCloser> m_question;
    std::uint64_t m_check_generation = 0;
    // The loader page's next start, served once.
    std::optional<shell::LoaderStart> m_loader_start;
    std::string m_served_page;
};

}  // namespace qova::app
