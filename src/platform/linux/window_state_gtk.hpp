#pragma once

// Applies a WindowState to a GTK window and follows the window so that it can report
// one when it closes.

#include <gtk/gtk.h>

#include <optional>

#include "platform/gui.hpp"

namespace qova::platform::linux_backend {

class WindowStateTracker {
public:
    // Before the window is first shown. Without a saved position the window is centred.
    void apply(GtkWindow* window, const WindowState& state);
    // A maximised or full-screen window still reports the size it returns to.
    void on_configure(GtkWindow* window);
    void on_state(GdkWindowState state);

    // Full screen has two reasons, kept apart: the shop's own choice (F11, or the state the
    // window closed in) and a page element's (a video, a receipt preview). Either fills the
    // screen; an element leaving gives back what the shop chose, and only the shop's
    // choice is saved.
    bool shop_fullscreen() const { return m_shop_fullscreen; }
    void set_shop_fullscreen(GtkWindow* window, bool fullscreen);
    void set_element_fullscreen(GtkWindow* window, bool fullscreen);

    WindowState report(GtkWindow* window) const;

private:
    bool shown_fullscreen() const { return (m_state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
    void fill_screen(GtkWindow* window);

    GdkWindowState m_state = static_cast<GdkWindowState>(0);
    WindowSize m_size;
    WindowPosition m_position;
    bool m_have_normal = false;
    bool m_shop_fullscreen = false;
    bool m_element_fullscreen = false;
    // Until the window manager confirms a change, the state last asked for is the state:
    // two quick changes then undo each other instead of asking for the same one twice.
    std::optional<bool> m_fullscreen_asked;
};

}  // namespace qova::platform::linux_backend
