#pragma once

// The loader page as the way back: after a load that never reached the server, or after
// the page's engine went too often, the window shows the embedded loader page, which
// waits for the production origin and then returns to where the cashier was.

#include <optional>
#include <string>
#include <string_view>

#include "platform/gui.hpp"

namespace qova::shell {

// A failure on the way to the server (name, route, connection, TLS, time-out): the
// server never answered, so no page of its own can say what went wrong.
bool is_network_failure(platform::LoadErrorKind kind);

// How the loader page starts when the shell puts it up during the day.
struct LoaderStart {
    // Where it goes once the origin answers; its own default when none.
    std::optional<std::string> destination;
    // Starts with its offline notice and countdown instead of checking at once.
    bool offline = true;
};

// The embedded loader page with `start` written into it. Its marker left alone, the
// page starts as it does when the program starts.
std::string loader_page(std::string_view page, const LoaderStart& start);

}  // namespace qova::shell
