#pragma once

// Applies a WindowState to a GTK window and follows the window so that it can report
// one when it closes.

#include <gtk/gtk.h>

#include "platform/gui.hpp"

namespace qova::platform::linux_backend {

class WindowStateTracker {
public:
    // Before the window is first shown. Without a saved position the window is centred.
    static void apply(GtkWindow* window, const WindowState& state);
    // A maximised or full-screen window still reports the size it returns to.
    void on_configure(GtkWindow* window);
    void on_state(GdkWindowState state) { m_state = state; }
    bool fullscreen() const { return (m_state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
    WindowState report(GtkWindow* window) const;

private:
    GdkWindowState m_state = static_cast<GdkWindowState>(0);
    WindowSize m_size;
    WindowPosition m_position;
    bool m_have_normal = false;
};

}  // namespace qova::platform::linux_backend
