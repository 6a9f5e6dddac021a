#pragma once

// GTK 3 + WebKitGTK 4.1 backend of the Gui.

#include <gtk/gtk.h>

#include <memory>
#include <string_view>
#include <vector>

#include "platform/gui.hpp"

namespace qova::platform::linux_backend {

class GtkShellWindow;

// Each shell window's GTK window carries its label, so that a backend without the
// Gui's window list (the message dialogs) can find, say, the main window.
inline constexpr const char* WINDOW_LABEL_KEY = "qova-window-label";

inline void set_window_label(GtkWindow* window, std::string_view label) {
    g_object_set_data_full(G_OBJECT(window), WINDOW_LABEL_KEY, g_strndup(label.data(), label.size()), g_free);
}

// The toplevel labelled `label`, or null. UI thread only.
inline GtkWindow* find_labelled_window(std::string_view label) {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        const auto* named = static_cast<const char*>(g_object_get_data(G_OBJECT(w->data), WINDOW_LABEL_KEY));
        if (named != nullptr && label == named) found = GTK_WINDOW(w->data);
    }
    g_list_free(windows);
    return found;
}

class GtkGui final : public Gui {
public:
    GtkGui();
    ~GtkGui() override;

    Result<Window*> create_window(WindowSpec spec) override;
    Window* find_window(std::string_view label) override;
    void run() override;
    void post(std::function<void()> task) override;

    void window_closed(GtkShellWindow* window);

private:
    std::vector<std::unique_ptr<GtkShellWindow>> m_windows;
};

}  // namespace qova::platform::linux_backend
