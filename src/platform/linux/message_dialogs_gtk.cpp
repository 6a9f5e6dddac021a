#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "platform/gui.hpp"
#include "platform/linux/gui_gtk.hpp"
#include "platform/updater_io.hpp"

namespace qova::platform {

namespace {

using linux_backend::find_labelled_window;

// The second button answers with its own response id, never one that GTK also uses
// for a dismissal: Esc, Alt+F4 and the close box all answer GTK_RESPONSE_DELETE_EVENT.
constexpr gint SECOND_BUTTON = 2;

constexpr const char* PENDING_KEY = "qova-pending-answer";

// The asker's side of one dialog. Whichever way the dialog ends comes first settles it.
class PendingAnswer {
public:
    std::future<DialogAnswer> future() { return m_promise.get_future(); }
    void settle(DialogAnswer answer) {
        m_dialog = nullptr;
        if (m_settled) return;
        m_settled = true;
        m_promise.set_value(answer);
    }
    // The dialog while it is up; UI thread only.
    void shown(GtkWidget* dialog) { m_dialog = dialog; }
    GtkWidget* dialog() const { return m_dialog; }

private:
    std::promise<DialogAnswer> m_promise;
    bool m_settled = false;  // UI thread only
    GtkWidget* m_dialog = nullptr;
};

DialogAnswer answer_for(gint response) {
    switch (response) {
        case GTK_RESPONSE_ACCEPT:
            return DialogAnswer::FirstButton;
        case SECOND_BUTTON:
            return DialogAnswer::SecondButton;
        default:
            return DialogAnswer::Dismissed;
    }
}

void on_response(GtkDialog* dialog, gint response, gpointer pending) {
    static_cast<PendingAnswer*>(pending)->settle(answer_for(response));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Destroyed without a response: its window or the display went away. An asker left
// waiting would keep the update check busy for good.
void on_destroy(GtkWidget*, gpointer pending) { static_cast<PendingAnswer*>(pending)->settle(DialogAnswer::NoAnswer); }

void release_pending(gpointer pending) { delete static_cast<std::shared_ptr<PendingAnswer>*>(pending); }

class GtkMessageDialogs final : public MessageDialogs {
public:
    GtkMessageDialogs(Gui& gui, std::string parent_label) : m_gui(gui), m_parent_label(std::move(parent_label)) {}

    DialogAnswer ask(const std::string& title, const std::string& message, const std::string& first_label,
                     const std::optional<std::string>& second_label) override {
        return ask_closable(title, message, first_label, second_label, nullptr);
    }

    DialogAnswer ask_closable(const std::string& title, const std::string& message, const std::string& first_label,
                              const std::optional<std::string>& second_label,
                              const std::shared_ptr<DialogCloser>& closer) override {
        // Shared with the posted task: a task dropped unrun breaks the promise, which
        // also ends the wait.
        auto pending = std::make_shared<PendingAnswer>();
        auto answer = pending->future();
        m_gui.post([gui = &m_gui, pending, closer, parent_label = m_parent_label, title, message, first_label,
                    second_label] {
            if (closer && closer->closed()) {
                pending->settle(DialogAnswer::NoAnswer);
                return;
            }
            // Above the main window, never whichever window is active: a popup the page
            // opened may close at any moment, and a dialog would go with it.
            GtkWidget* dialog =
                gtk_message_dialog_new(find_labelled_window(parent_label),
                                       static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                       GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
            gtk_dialog_add_button(GTK_DIALOG(dialog), first_label.c_str(), GTK_RESPONSE_ACCEPT);
            if (second_label) gtk_dialog_add_button(GTK_DIALOG(dialog), second_label->c_str(), SECOND_BUTTON);
            // Enter takes the first button.
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            // The dialog owns its share until it is finalized, after "destroy" has run.
            g_object_set_data_full(G_OBJECT(dialog), PENDING_KEY, new std::shared_ptr<PendingAnswer>(pending),
                                   release_pending);
            g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.get());
            g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), pending.get());
            pending->shown(dialog);
            gtk_widget_show_all(dialog);
            gtk_window_present(GTK_WINDOW(dialog));
            // Whoever closes the question may be on any thread; the dialog goes on this
            // one, if it is still up then.
            if (closer) {
                closer->set_action([gui, pending] {
                    gui->post([pending] {
                        if (GtkWidget* shown = pending->dialog()) gtk_widget_destroy(shown);
                    });
                });
            }
        });
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return DialogAnswer::NoAnswer;
        }
    }

private:
    Gui& m_gui;
    std::string m_parent_label;
};

}  // namespace

std::unique_ptr<MessageDialogs> make_message_dialogs(Gui& gui, std::string parent_label) {
    return std::make_unique<GtkMessageDialogs>(gui, std::move(parent_label));
}

}  // namespace qova::platform
