#pragma once

// What the self-updater needs from the system: HTTPS downloads, message dialogs, and
// replacing and restarting the running program.

#include <cstdint>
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
    // outside 200-299 is an error.
    [[nodiscard]] virtual Result<std::vector<std::uint8_t>> get(std::string_view url) = 0;
};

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

// Trusts the system's certificate store alone.
std::unique_ptr<HttpClient> make_http_client(long timeout_seconds);

// Dialogs stay above the window labelled `parent_label` (the main window).
std::unique_ptr<MessageDialogs> make_message_dialogs(Gui& gui, std::string parent_label);

// Replaces `program` (the running executable) and starts the new one with `args`
// through `step_aside`; `end_process` ends this process with exit status 0.
std::unique_ptr<SelfInstaller> make_self_installer(std::string program, std::vector<std::string> args,
                                                   StepAside step_aside, std::function<void()> end_process);

}  // namespace qova::platform
