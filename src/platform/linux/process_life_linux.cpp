#include <webkit2/webkit2.h>

#include "platform/process_life.hpp"

namespace qova::platform {

// The launcher or terminal that started the program reads its error stream already.
void use_parent_console() {}

// A crashed shell is started again by the desktop session's autostart or by the cashier.
void restart_after_crash() {}

std::string engine_description() {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
}

}  // namespace qova::platform
