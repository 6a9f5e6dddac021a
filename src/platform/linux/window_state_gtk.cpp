/*
 * Restores a saved window state and keeps track of what is needed to save it again. Configure
 * events record the geometry of the normal window, and state events record what the window manager
 * shows. Both full-screen setters store their own reason and then go through one function that
 * asks GTK for a change only if the combined wish differs. The report combines the recorded
 * geometry with live widget properties.
 */
#include "platform/linux/window_state_gtk.hpp"

#include <algorithm>

namespace qova::platform::linux_backend {

namespace {

// After a monitor is unplugged a saved position can lie where nobody sees the window.
bool meets_a_monitor(GtkWindow* window, WindowPosition position) {
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window, &width, &height);
    // GTK gives -1 for a default size that was never set, and an empty rectangle intersects
    // nothing, so each side is at least 1.
    const GdkRectangle placed{position.x, position.y, std::max(width, 1), std::max(height, 1)};
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        // Any overlap is enough: on a single 1920x1080 monitor at 0,0, an 800x600 window at x
        // 1900, y 100 passes, while one at x 2000 fails and gets centred.
        if (gdk_rectangle_intersect(&placed, &area, nullptr)) return true;
    }
    return false;
}

}  // namespace

void WindowStateTracker::apply(GtkWindow* window, const WindowState& state) {
    m_shop_fullscreen = state.fullscreen;
    // Must come before the monitor check, which reads this default size back.
    if (state.size) gtk_window_set_default_size(window, state.size->width, state.size->height);
    if (state.position && meets_a_monitor(window, *state.position)) {
        gtk_window_move(window, state.position->x, state.position->y);
    } else {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_decorated(window, state.decorations);
    if (state.maximized) gtk_window_maximize(window);
    if (state.fullscreen) gtk_window_fullscreen(window);
    if (!state.visible) gtk_widget_hide(GTK_WIDGET(window));
}

void WindowStateTracker::on_configure(GtkWindow* window) {
    // Keeps the last normal geometry: a 1024x700 window maximised to 1920x1080 still reports
    // 1024x700.
    if (m_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return;
    gtk_window_get_size(window, &m_size.width, &m_size.height);
    gtk_window_get_position(window, &m_position.x, &m_position.y);
    m_have_normal = true;
}

void WindowStateTracker::on_state(GdkWindowState state) {
    m_state = state;
    // An empty optional never equals a bool, so this matches only a pending request that has now
    // been confirmed. While a request is pending and unconfirmed, neither branch runs and both
    // reasons stay as they are.
    if (m_fullscreen_asked == shown_fullscreen()) {
        m_fullscreen_asked.reset();
    } else if (!m_fullscreen_asked && shown_fullscreen() != (m_shop_fullscreen || m_element_fullscreen)) {
        // The window manager changed it on its own (a key of its own, say): that is what
        // the window is now, for whatever reason it had.
        m_shop_fullscreen = shown_fullscreen();
        m_element_fullscreen = m_element_fullscreen && shown_fullscreen();
    }
}

void WindowStateTracker::set_shop_fullscreen(GtkWindow* window, bool fullscreen) {
    m_shop_fullscreen = fullscreen;
    fill_screen(window);
}

void WindowStateTracker::set_element_fullscreen(GtkWindow* window, bool fullscreen) {
    m_element_fullscreen = fullscreen;
    fill_screen(window);
}

void WindowStateTracker::fill_screen(GtkWindow* window) {
    const bool wanted = m_shop_fullscreen || m_element_fullscreen;
    // Compares with the pending request first. If full screen was asked for but is not shown yet,
    // a quick switch back must still send unfullscreen; comparing with the shown state alone would
    // return here and leave the window full screen.
    if (wanted == m_fullscreen_asked.value_or(shown_fullscreen())) return;
    m_fullscreen_asked = wanted;
    if (wanted) {
        gtk_window_fullscreen(window);
    } else {
        gtk_window_unfullscreen(window);
    }
}

WindowState WindowStateTracker::report(GtkWindow* window) const {
    WindowSize size = m_size;
    WindowPosition position = m_position;
    if (!m_have_normal) {
        gtk_window_get_size(window, &size.width, &size.height);
        gtk_window_get_position(window, &position.x, &position.y);
    }
    // The values are positional and the last four are all bools, so swapping two would still
    // compile.
    return WindowState{size,
                       position,
                       (m_state & GDK_WINDOW_STATE_MAXIMIZED) != 0,
                       gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE,
                       gtk_window_get_decorated(window) != FALSE,
                       m_shop_fullscreen};
}

}  // namespace qova::platform::linux_backend
