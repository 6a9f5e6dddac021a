#include "platform/windows/gui_windows.hpp"
#include "platform/windows/not_available.hpp"

namespace qova::platform {

Result<std::unique_ptr<NativeWindow>> make_shell_window(WindowsGui&, WindowSpec) {
    return windows_backend::not_available("the WebView2 window");
}

}  // namespace qova::platform
