#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "platform/gui.hpp"
#include "platform/updater_io.hpp"

namespace qova::platform {

namespace {

struct PendingDialog {
    std::promise<DialogAnswer> answer;
};

// The second button answers with its own response id, never one that GTK also uses
// for a dismissal: Esc, Alt+F4 and the close box all answer GTK_RESPONSE_DELETE_EVENT.
constexpr gint SECOND_BUTTON = 2;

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

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    pending->answer.set_value(answer_for(response));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

class GtkMessageDialogs final : public MessageDialogs {
public:
    explicit GtkMessageDialogs(Gui& gui) : m_gui(gui) {}

    DialogAnswer ask(const std::string& title, const std::string& message, const std::string& first_label,
                     const std::optional<std::string>& second_label) override {
        auto* pending = new PendingDialog;
        auto answer = pending->answer.get_future();
        m_gui.post([pending, title, message, first_label, second_label] {
            GtkWindow* parent = nullptr;
            for (GList* w = gtk_window_list_toplevels(); w; w = w->next) {
                if (gtk_window_is_active(GTK_WINDOW(w->data))) parent = GTK_WINDOW(w->data);
            }
            GtkWidget* dialog = gtk_message_dialog_new(
                parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
            gtk_dialog_add_button(GTK_DIALOG(dialog), first_label.c_str(), GTK_RESPONSE_ACCEPT);
            if (second_label) gtk_dialog_add_button(GTK_DIALOG(dialog), second_label->c_str(), SECOND_BUTTON);
            // Enter takes the first button.
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
            gtk_widget_show_all(dialog);
            gtk_window_present(GTK_WINDOW(dialog));
        });
        // A dialog that never answers (the window system went away) leaves no answer.
        try {
            return answer.get();
        } catch (...) {
            return DialogAnswer::NoAnswer;
        }
    }

private:
    Gui& m_gui;
};

}  // namespace

std::unique_ptr<MessageDialogs> make_message_dialogs(Gui& gui) { return std::make_unique<GtkMessageDialogs>(gui); }

}  // namespace qova::platform
