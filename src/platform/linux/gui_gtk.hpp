#pragma once

// GTK 3 + WebKitGTK 4.1 backend of the Gui.

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "platform/gui.hpp"

namespace qova::platform {

class GtkShellWindow;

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

}  // namespace qova::platform
