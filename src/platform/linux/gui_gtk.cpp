#include "platform/linux/gui_gtk.hpp"

#include <algorithm>

#include "platform/linux/webview_window_gtk.hpp"

namespace qova::platform {

namespace {

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

tl::expected<std::unique_ptr<Gui>, GuiError> Gui::start() {
    // gtk_init would abort the process without a display; this reports it instead.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return tl::unexpected(GuiError{GuiErrorKind::NoDisplay, display ? display : ""});
    }
    return std::unique_ptr<Gui>(new linux_backend::GtkGui());
}

// The Linux edition's failures to start go to the diagnostic stream only: without a
// display there is nowhere to show them, and WebKitGTK is a dependency of the package.
void Gui::show_startup_failure(std::string_view, std::string_view) {}

}  // namespace qova::platform

namespace qova::platform::linux_backend {

GtkGui::GtkGui() = default;
GtkGui::~GtkGui() = default;

Result<Window*> GtkGui::create_window(WindowSpec spec) {
    auto window = GtkShellWindow::create(*this, std::move(spec));
    if (!window) return tl::unexpected(window.error());
    m_windows.push_back(std::move(*window));
    return m_windows.back().get();
}

Window* GtkGui::find_window(std::string_view label) {
    const auto it =
        std::find_if(m_windows.begin(), m_windows.end(), [&](const auto& window) { return window->label() == label; });
    return it == m_windows.end() ? nullptr : it->get();
}

void GtkGui::window_closed(GtkShellWindow* window) {
    // The window object may still be on the stack of the signal that closed it.
    post([this, window] {
        std::erase_if(m_windows, [&](const auto& w) { return w.get() == window; });
        if (m_windows.empty()) gtk_main_quit();
    });
}

void GtkGui::run() { gtk_main(); }

void GtkGui::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), delete_posted);
}

}  // namespace qova::platform::linux_backend
