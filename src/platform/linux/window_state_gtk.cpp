#include "platform/linux/window_state_gtk.hpp"

#include <iostream>

#include "common/file_text.hpp"
#include "common/json.hpp"
#include "platform/file_replace.hpp"

namespace qova::platform {

bool WindowStateTracker::restore(GtkWindow* window, const std::filesystem::path& file, const std::string& label) {
    const Json all = Json::parse(read_file_text(file).value_or(""), nullptr, false);
    if (all.is_discarded() || !all.is_object() || !all.contains(label) || !all[label].is_object()) return false;
    const Json& state = all[label];
    const auto number = [&](const char* key) -> std::optional<int> {
        if (!state.contains(key) || !state[key].is_number_integer()) return std::nullopt;
        return state[key].get<int>();
    };
    const auto flag = [&](const char* key, bool fallback) {
        return state.contains(key) && state[key].is_boolean() ? state[key].get<bool>() : fallback;
    };
    const auto width = number("width");
    const auto height = number("height");
    if (width && height && *width > 0 && *height > 0) gtk_window_set_default_size(window, *width, *height);
    const auto x = number("x");
    const auto y = number("y");
    if (x && y) gtk_window_move(window, *x, *y);
    gtk_window_set_decorated(window, flag("decorations", true));
    if (flag("maximized", false)) gtk_window_maximize(window);
    if (flag("fullscreen", false)) gtk_window_fullscreen(window);
    if (!flag("visible", true)) gtk_widget_hide(GTK_WIDGET(window));
    return x && y;
}

void WindowStateTracker::on_configure(GtkWindow* window) {
    if (m_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return;
    gtk_window_get_size(window, &m_width, &m_height);
    gtk_window_get_position(window, &m_x, &m_y);
    m_have_normal = true;
}

void WindowStateTracker::save(GtkWindow* window, const std::filesystem::path& file, const std::string& label) const {
    int width = m_width;
    int height = m_height;
    int x = m_x;
    int y = m_y;
    if (!m_have_normal) {
        gtk_window_get_size(window, &width, &height);
        gtk_window_get_position(window, &x, &y);
    }
    Json all = Json::object();
    const Json previous = Json::parse(read_file_text(file).value_or(""), nullptr, false);
    if (!previous.is_discarded() && previous.is_object()) all = previous;
    all[label] = Json{{"width", width},
                      {"height", height},
                      {"x", x},
                      {"y", y},
                      {"maximized", (m_state & GDK_WINDOW_STATE_MAXIMIZED) != 0},
                      {"visible", gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE},
                      {"decorations", gtk_window_get_decorated(window) != FALSE},
                      {"fullscreen", fullscreen()}};
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (auto written = replace_file_contents(file, all.dump(2)); !written) {
        std::cerr << "gagal menyimpan posisi jendela: " << written.error() << std::endl;
    }
}

}  // namespace qova::platform
