// The GTK message dialogs on a virtual display with a window manager (with_xvfb.sh):
// every way a dialog can end gives the asker an answer, and the update prompt stays
// with the main window whatever other window is active.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/gui.hpp"
#include "platform/linux/gui_gtk.hpp"
#include "platform/updater_io.hpp"
#include "updater/update_check.hpp"

namespace {

using namespace qova;
using namespace std::chrono_literals;
using platform::DialogAnswer;

// A dialog that never settles blocks its asker for good. Rather than hang until
// CTest's limit, with the asker's thread still using this test's objects, the run
// ends here with the failure.
[[noreturn]] void never_happened(const char* what) {
    std::fprintf(stderr, "FAILED: %s did not happen\n", what);
    // _Exit runs no destructors or exit handlers and need not write out buffered output, so all
    // streams are flushed first.
    std::fflush(nullptr);
    std::_Exit(1);
}

// Runs the UI thread's main loop until `done`.
template <class Done>
void run_ui_until(Done done, const char* what) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) never_happened(what);
        // The iteration does not block, so `done` and the deadline are looked at again even when
        // no event arrives. The sleep is taken only when nothing was dispatched, which keeps the
        // loop from spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
}

// Waits for another thread's result while the main loop keeps turning. A plain get() would block
// the UI thread, and the dialog the other thread waits for could neither appear nor be answered.
// get() empties the future, so each one can be settled once.
template <class T>
T settled(std::future<T>& future, const char* what) {
    run_ui_until([&] { return future.wait_for(0s) == std::future_status::ready; }, what);
    return future.get();
}

// Returns the mapped message dialog, or nullptr when there is none; one that is created but not
// yet on screen does not count. The list is freed but not the windows in it, so the pointer is
// borrowed and ends with the dialog.
GtkWidget* shown_dialog() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
            found = GTK_WIDGET(w->data);
        }
    }
    g_list_free(windows);
    return found;
}

GtkWidget* wait_for_dialog() {
    GtkWidget* dialog = nullptr;
    run_ui_until([&] { return (dialog = shown_dialog()) != nullptr; }, "showing the dialog");
    return dialog;
}

// Searches the widget tree by calling itself through gtk_container_forall, which also visits
// internal children. `found` points to a pair: the wanted label goes in, the button comes out, and
// the second half stays as it was when nothing matches.
void find_button(GtkWidget* widget, gpointer found) {
    auto* result = static_cast<std::pair<const char*, GtkWidget*>*>(found);
    if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), result->first) == 0) {
        result->second = widget;
    } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), find_button, found);
    }
}

void click(GtkWidget* dialog, const char* label) {
    std::pair<const char*, GtkWidget*> found{label, nullptr};
    find_button(dialog, &found);
    // Leaves only this function, before a null button is clicked. The caller goes on to wait for
    // an answer, and the time limit ends the run.
    ASSERT_NE(found.second, nullptr) << label;
    gtk_button_clicked(GTK_BUTTON(found.second));
}

// The key press the X server would deliver, through GTK's own key handling.
void press_escape(GtkWidget* dialog) {
    GdkDisplay* display = gtk_widget_get_display(dialog);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // The event owns a reference to its window and gdk_event_free drops it, hence the extra
    // g_object_ref.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog)));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = GDK_KEY_Escape;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // The keymap says which physical key gives Escape; its first entry is enough. Without an entry
    // the keycode stays 0 and only the keyval names the key.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Escape, &keys, &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    // GTK expects an input event to name its device, which a hand-made one does not do by itself.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

GtkWidget* window_labelled(const char* label) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    platform::linux_backend::set_window_label(GTK_WINDOW(window), label);
    gtk_widget_show_all(window);
    return window;
}

// The test's own thread is the UI thread: it starts GTK, makes the windows and turns the main
// loop. Questions are asked from a second thread, as they block until answered.
class GtkDialogs : public ::testing::Test {
protected:
    GtkDialogs() {
        auto started = platform::Gui::start();
        if (!started) never_happened("opening the display");
        gui = std::move(*started);
        main_window = window_labelled("main");
        dialogs = platform::make_message_dialogs(*gui, "main");
    }
    // Runs before the members are destroyed, so the window goes while gui still exists. After that
    // dialogs goes before gui, the reverse of their declaration.
    ~GtkDialogs() override {
        if (main_window) gtk_widget_destroy(main_window);
    }

    std::future<DialogAnswer> ask() {
        // The async policy matters: a deferred task would never become ready under wait_for. The
        // future's destructor waits for the thread, so a test must end the dialog before it
        // returns.
        return std::async(std::launch::async, [this] {
            return dialogs->ask("Pembaruan QOVA POS", "QOVA POS versi 0.4.0 sudah tersedia.", "Nanti",
                                std::string("Perbarui sekarang"));
        });
    }

    std::unique_ptr<platform::Gui> gui;
    GtkWidget* main_window = nullptr;
    std::unique_ptr<platform::MessageDialogs> dialogs;
};

TEST_F(GtkDialogs, EachWayADialogEndsGivesItsOwnAnswer) {
    struct Ending {
        const char* what;
        void (*end)(GtkWidget* dialog);
        DialogAnswer answer;
    };
    const Ending endings[] = {
        {"Nanti", [](GtkWidget* d) { click(d, "Nanti"); }, DialogAnswer::FirstButton},
        {"Perbarui sekarang", [](GtkWidget* d) { click(d, "Perbarui sekarang"); }, DialogAnswer::SecondButton},
        {"Esc", press_escape, DialogAnswer::Dismissed},
        // What the window manager asks for on Alt+F4 or the close box.
        {"close box", [](GtkWidget* d) { gtk_window_close(GTK_WINDOW(d)); }, DialogAnswer::Dismissed},
        {"destroyed without a response", gtk_widget_destroy, DialogAnswer::NoAnswer},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.what);
        auto answer = ask();
        ending.end(wait_for_dialog());
        EXPECT_EQ(settled(answer, ending.what), ending.answer);
        // The answer can arrive while the dialog is still on screen; without this wait the next
        // round could pick up the old one.
        run_ui_until([] { return shown_dialog() == nullptr; }, "closing the dialog");
    }
}

TEST_F(GtkDialogs, ThePromptStaysWhenAnotherActiveWindowCloses) {
    // A window the page opened, and the one the cashier is using.
    GtkWidget* popup = window_labelled("popup");
    gtk_window_present(GTK_WINDOW(popup));
    // The window manager grants activation some time after the request, so the test waits for it
    // before asking.
    run_ui_until([&] { return gtk_window_is_active(GTK_WINDOW(popup)); }, "activating the popup");
    auto answer = ask();
    GtkWidget* dialog = wait_for_dialog();
    // The parent is the main window although the popup is active. A prompt tied to the popup could
    // go down with it.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(main_window));
    gtk_widget_destroy(popup);
    // Gives events set off by the popup's end a chance to close the prompt before it is looked
    // for.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    if (shown_dialog() != dialog) never_happened("the prompt staying on screen");
    click(dialog, "Nanti");
    EXPECT_EQ(settled(answer, "answering the prompt"), DialogAnswer::FirstButton);
}

// Answers whatever URL is asked with one manifest, whose 0.4.0 is above the updater's 0.3.1, so a
// check gets as far as the prompt. A download would fail, as these checks end before one.
class OneManifest : public platform::HttpClient {
public:
    Result<std::vector<std::uint8_t>> get(std::string_view) override {
        const std::string manifest = R"({"version": "0.4.0", "url": "https://assets.test/qova-pos", "signature": "s"})";
        return std::vector<std::uint8_t>(manifest.begin(), manifest.end());
    }
    Result<std::vector<std::uint8_t>> download(std::string_view, std::chrono::seconds, std::size_t) override {
        return fail("not in this test");
    }
};

class NoInstaller : public platform::SelfInstaller {
public:
    tl::expected<void, platform::InstallError> install(std::span<const std::uint8_t>) override {
        return tl::unexpected(platform::InstallError{platform::InstallStep::Replace, "not in this test"});
    }
    void restart() override {}
};

TEST_F(GtkDialogs, APromptGoneWithoutAnAnswerLeavesTheUpdaterFree) {
    OneManifest http;
    NoInstaller installer;
    updater::Updater updater(
        {"https://assets.test/latest.json",
         "https://qovashop.id/pos/unduh",
         {"linux-x86_64"},
         "untrusted comment: minisign public key\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n",
         "0.3.1",
         nullptr},
        http, *dialogs, installer);
    // The second round is the point: it gets its own prompt only if the first check, ended without
    // an answer, did not leave the updater busy.
    for (int check = 0; check < 2; ++check) {
        SCOPED_TRACE(check);
        auto outcome = std::async(std::launch::async, [&] { return updater.check_for_update(true); });
        gtk_widget_destroy(wait_for_dialog());
        // The outer parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(settled(outcome, "ending the check"), (Json{{"status", "postponed"}, {"version", "0.4.0"}}));
    }
}

}  // namespace
