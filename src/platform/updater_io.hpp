#pragma once

// What the self-updater needs from the system: HTTPS downloads, message dialogs, and
// replacing and restarting the running program.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qova::platform {

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // The whole body of a GET. https only, certificate and host name verified; a status
    // outside 200-299 is an error. The client's time-out covers the whole request.
    [[nodiscard]] virtual Result<std::vector<std::uint8_t>> get(std::string_view url) = 0;
    // The same for a large file on a link of any speed: no limit on the whole time, but
    // the download fails when no byte has arrived for `idle` (connecting and waiting for
    // the answer included), with `idle_timeout_text(idle)`, and when the body would
    // exceed `max_bytes`.
    [[nodiscard]] virtual Result<std::vector<std::uint8_t>> download(std::string_view url, std::chrono::seconds idle,
                                                                     std::size_t max_bytes) = 0;
};

// Both editions word a stalled download alike.
std::string idle_timeout_text(std::chrono::seconds idle);
std::string too_large_text(std::size_t max_bytes);

// Which way a dialog ended. The first button is the accept-role one (the default).
// Dismissed: Esc, Alt+F4 or the close box, kept apart from the second button because a
// cashier uses them to get a dialog out of the way, never to choose. NoAnswer: the
// dialog went away without any of these (its window or the display went), or could
// not be shown.
enum class DialogAnswer { FirstButton, SecondButton, Dismissed, NoAnswer };

// Ends a dialog from any thread: a question whose reason went away before anyone
// answered it. Closed before the dialog is up, it keeps the dialog from coming up.
class DialogCloser {
public:
    void close() {
        std::function<void()> action;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            action = std::move(m_action);
            m_action = nullptr;
        }
        if (action) action();
    }

    // The backend's way of ending the dialog it shows, or nothing once it has ended.
    // Runs at once when the closer was closed already.
    void set_action(std::function<void()> action) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_closed) {
                m_action = std::move(action);
                return;
            }
        }
        if (action) action();
    }

    bool closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    mutable std::mutex m_mutex;
    bool m_closed = false;
    std::function<void()> m_action;
};

class MessageDialogs {
public:
    virtual ~MessageDialogs() = default;
    // An information dialog. With two labels the first is the accept-role button (the
    // default, taken by Enter) and the second the cancel-role one. Blocks the calling
    // thread, which is never the UI thread, until the dialog has ended in any way.
    virtual DialogAnswer ask(const std::string& title, const std::string& message, const std::string& first_label,
                             const std::optional<std::string>& second_label) = 0;
    // As `ask`; `closer` ends the dialog early, and its answer then means nothing. An edition
    // that cannot end its dialogs asks as `ask` does.
    virtual DialogAnswer ask_closable(const std::string& title, const std::string& message,
                                      const std::string& first_label, const std::optional<std::string>& second_label,
                                      const std::shared_ptr<DialogCloser>& closer) {
        (void)closer;
        return ask(title, message, first_label, second_label);
    }
};

// Where installing stopped, with the system's own detail.
enum class InstallStep { Replace, Start };
struct InstallError {
    InstallStep step;
    std::string detail;
};

class SelfInstaller {
public:
    virtual ~SelfInstaller() = default;
    // Replaces the installed program with `program` (already verified) and starts it;
    // on success the process ends. Returns only on failure, and then the previous
    // program is installed again.
    [[nodiscard]] virtual tl::expected<void, InstallError> install(std::span<const std::uint8_t> program) = 0;
    virtual void restart() = 0;
};

// Runs `start`, which starts the new program, so that the new program can take the
// running instance's place; gives `start`'s result. On success the running instance
// has stepped aside, otherwise it is still the running instance.
using StepAside = std::function<Status(const std::function<Status()>& start)>;

class Gui;

// How the new program of an update fared where this program waits for it (see
// update_pending_marker): it confirmed that it runs; it ended first; it stayed silent for
// the whole wait and was ended. In the last two cases the previous program is put back
// (`restored` says whether that worked) and started.
enum class NewProgramFate { Confirmed, Ended, Silent };
using FateReport = std::function<void(NewProgramFate fate, bool restored)>;

// An update is finished only when the new program confirms that it runs: the installer
// puts this file beside the program before starting the new one, and the new program
// removes it once its window is up and it listens as the running instance.
std::filesystem::path update_pending_marker(const std::filesystem::path& program);

// The new program's confirmation; true when an update waited for it.
bool confirm_update(const std::filesystem::path& program);

// Where the installer, not the old program, waited for the new one (Windows) and had to
// put the old one back, it leaves a note beside the program ("ended" or "silent") for
// the program that comes back to log. Reads and removes it; nothing when there is none.
std::optional<NewProgramFate> take_update_failure_note(const std::filesystem::path& program);

// Removes installers this program downloaded into `folder` (the user's temporary folder)
// that were last written more than `age` before `now`; files of any other name stay.
// Gives how many were removed.
int remove_old_update_downloads(const std::filesystem::path& folder, std::filesystem::file_time_type now,
                                std::chrono::hours age);

// The name the updater gives a downloaded installer, with `number` making it unique.
std::string update_download_name(std::uint64_t number);

// Trusts the system's certificate store alone.
std::unique_ptr<HttpClient> make_http_client(long timeout_seconds);

// Dialogs stay above the window labelled `parent_label` (the main window).
std::unique_ptr<MessageDialogs> make_message_dialogs(Gui& gui, std::string parent_label);

// How long a new program has to confirm that it runs.
inline constexpr std::chrono::seconds UPDATE_CONFIRM_TIMEOUT{30};

// Replaces `program` (the running executable) and starts the new one with `args`
// through `step_aside`; `end_process` ends this process with exit status 0. `report`
// hears how the new program fared, where this edition waits for it.
std::unique_ptr<SelfInstaller> make_self_installer(std::string program, std::vector<std::string> args,
                                                   StepAside step_aside, std::function<void()> end_process,
                                                   FateReport report = {});

}  // namespace qova::platform
