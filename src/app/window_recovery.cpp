/*
 * Keeps the main window usable when its engine dies, its page hangs or its page cannot be loaded.
 * attach() puts this object's handlers into the window spec, and from then on the engine's events
 * drive it. A dead engine is reloaded while the recovery budget lasts; after that, and after a
 * network failure, the loader page is shown with an address to return to. For a hang, m_hang
 * decides and carry_out() acts, while timers and dialog answers come back through m_gui.post
 * before they touch that state.
 */
#include "app/window_recovery.hpp"

#include <asio/steady_timer.hpp>
#include <utility>

#include "common/app_identity.hpp"
#include "common/diagnostic_log.hpp"
#include "shell/messages.hpp"
#include "shell/shell_config.hpp"

namespace qova::app {

namespace {

constexpr std::string_view LOADER_PAGE_PATH = "/index.html";

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

}  // namespace

// Must run before the window is created from the spec, and once per spec: a second call would
// store the wrapper as m_assets, and asset() would call itself without end. The handlers capture
// this, so the object has to outlive the window.
void WindowRecovery::attach(platform::WindowSpec& spec) {
    m_label = spec.label;
    m_assets = std::move(spec.assets);
    spec.assets = [this](std::string_view path) { return asset(path); };
    spec.engine_gone = [this](const platform::EngineGone& gone) { engine_gone(gone); };
    spec.responsiveness_changed = [this](bool responsive) { responsiveness_changed(responsive); };
    spec.main_load_failed = [this](const platform::LoadFailure& failure) { return main_load_failed(failure); };
}

platform::Window* WindowRecovery::window() { return m_gui.find_window(m_label); }

// The engine calls from inside its own event; the window acts once that has returned.
void WindowRecovery::engine_gone(const platform::EngineGone& gone) {
    // Comes before the early return, so that the hang watch hears of an engine the shell ended too
    // and can withdraw its question.
    carry_out(m_hang.page_gone());
    // The shell's own reload of a hung page is under way already.
    if (gone.exit == platform::EngineExit::EndedByShell) return;
    if (m_recoveries.take(now())) {
        diagnostic(shell::messages::engine_recovering(gone.exit, gone.url));
        m_gui.post([this] {
            if (auto* w = window()) w->reload();
        });
        return;
    }
    diagnostic(shell::messages::engine_recoveries_spent(gone.exit, shell::RecoveryBudget::MAX_RECOVERIES,
                                                        shell::RecoveryBudget::PERIOD.count()));
    show_loader({m_navigation.return_address(gone.url), true});
}

void WindowRecovery::responsiveness_changed(bool responsive) {
    if (responsive) {
        // Read before responsive() is called, since that call may change what asking() says.
        if (m_hang.asking()) diagnostic(shell::messages::PAGE_RESPONSIVE_AGAIN);
        carry_out(m_hang.responsive());
        return;
    }
    m_hang.unresponsive(now());
    check_hang_later();
}

bool WindowRecovery::main_load_failed(const platform::LoadFailure& failure) {
    // False means nothing was logged or scheduled here; true means the loader is on its way.
    if (!shell::is_network_failure(failure.kind)) return false;
    auto destination = m_navigation.return_address(failure.url);
    if (!destination) return false;
    diagnostic(shell::messages::page_load_failed(failure.url, failure.detail));
    show_loader({std::move(destination), true});
    return true;
}

std::optional<platform::Asset> WindowRecovery::asset(std::string_view path) {
    auto found = m_assets ? m_assets(path) : std::nullopt;
    if (!found || path != LOADER_PAGE_PATH || !m_loader_start) return found;
    const std::string_view page(reinterpret_cast<const char*>(found->bytes.data()), found->bytes.size());
    // The returned asset only points at its bytes, so the built page is kept in a member; the next
    // one built overwrites it. The start is used up here, and a later request gets the plain
    // loader page.
    m_served_page = shell::loader_page(page, *m_loader_start);
    m_loader_start.reset();
    return platform::Asset{found->mime_type,
                           {reinterpret_cast<const std::uint8_t*>(m_served_page.data()), m_served_page.size()}};
}

void WindowRecovery::show_loader(shell::LoaderStart start) {
    // Stored before the load is posted, because asset() reads it when the page is requested. Of
    // two calls before that request, the later start wins.
    m_loader_start = std::move(start);
    m_gui.post([this] {
        if (auto* w = window()) w->load(shell::LOADER_PAGE_URL);
    });
}

void WindowRecovery::carry_out(shell::HangWatch::Action action) {
    switch (action) {
        case shell::HangWatch::Action::None:
            return;
        case shell::HangWatch::Action::Ask:
            ask_about_hang();
            return;
        case shell::HangWatch::Action::Withdraw:
            // Emptied before closing, so a second withdrawal finds no question and does nothing.
            if (auto question = std::exchange(m_question, nullptr)) question->close();
            return;
        case shell::HangWatch::Action::Reload:
            diagnostic(shell::messages::HUNG_PAGE_RELOADED);
            m_gui.post([this] {
                if (auto* w = window()) w->end_hung_page();
            });
            return;
    }
}

// The dialog waits for the cashier on the blocking pool; its answer comes back here.
void WindowRecovery::ask_about_hang() {
    diagnostic(shell::messages::page_unresponsive(shell::HangWatch::FIRST_QUESTION.count()));
    auto question = std::make_shared<platform::DialogCloser>();
    m_question = question;
    // The id is taken now, so that answered() can tell which question a late answer belongs to.
    // The captured pointer keeps the closer alive after m_question lets go of it.
    m_runtime.spawn_blocking([this, question, id = m_hang.question()] {
        const auto answer = m_dialogs.ask_closable(
            std::string(PRODUCT_NAME), std::string(shell::messages::HANG_QUESTION),
            std::string(shell::messages::HANG_RELOAD), std::string(shell::messages::HANG_WAIT), question);
        m_gui.post([this, id, answer] {
            // Whatever is not the first button counts as waiting, so only an explicit choice
            // reloads the page.
            const auto meaning = answer == platform::DialogAnswer::FirstButton ? shell::HangWatch::Answer::Reload
                                                                               : shell::HangWatch::Answer::Wait;
            carry_out(m_hang.answered(id, meaning, now()));
            check_hang_later();
        });
    });
}

// A timer per wait, never cancelled: one whose wait is out of date finds a newer
// generation and does nothing.
void WindowRecovery::check_hang_later() {
    const auto at = m_hang.next_check();
    if (!at) return;
    const auto generation = ++m_check_generation;
    auto timer = std::make_shared<asio::steady_timer>(m_runtime.workers(), *at);
    // The handler holds its own timer; without that the timer would die when this function
    // returns, cancelling the wait. If waits 4 and 5 are both pending, 4 finds the counter at 5
    // and stops.
    timer->async_wait([this, timer, generation](const std::error_code&) {
        m_gui.post([this, generation] {
            if (generation != m_check_generation) return;
            carry_out(m_hang.check(now()));
        });
    });
}

}  // namespace qova::app
