#include "platform/gui.hpp"
#include "platform/windows/not_available.hpp"

namespace qova::platform {

Result<std::unique_ptr<Gui>> Gui::start() { return windows_backend::not_available("WebView2"); }

}  // namespace qova::platform
