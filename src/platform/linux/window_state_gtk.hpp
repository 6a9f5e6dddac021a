#pragma once

// Remembers the window's size, position, maximised, visible, decorations and full-screen
// state across runs, in a small JSON file.

#include <gtk/gtk.h>

#include <filesystem>
#include <string>

namespace qova::platform {

class WindowStateTracker {
public:
    // Applies the saved state, if any, before the window is first shown. Returns
    // whether a saved state was found (the caller centres the window otherwise).
    bool restore(GtkWindow* window, const std::filesystem::path& file, const std::string& label);
    // Follows the window so that a maximised or full-screen window still saves the
    // size it returns to.
    void on_configure(GtkWindow* window);
    void on_state(GdkWindowState state) { m_state = state; }
    bool fullscreen() const { return (m_state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
    void save(GtkWindow* window, const std::filesystem::path& file, const std::string& label) const;

private:
    GdkWindowState m_state = static_cast<GdkWindowState>(0);
    int m_width = 0;
    int m_height = 0;
    int m_x = 0;
    int m_y = 0;
    bool m_have_normal = false;
};

}  // namespace qova::platform
