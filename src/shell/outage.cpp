#include "shell/outage.hpp"

#include <nlohmann/json.hpp>

#include "common/text.hpp"

namespace qova::shell {

namespace {

// In the page's own script: `var start = /*__QOVA_LOADER_START__*/null;`.
constexpr std::string_view START_MARKER = "/*__QOVA_LOADER_START__*/null";

// JSON inside a script element: "</script>" or "<!--" in an address must not end or
// change the element, so no "<" is written as itself.
std::string script_json(const nlohmann::json& value) {
    const std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    std::string safe;
    safe.reserve(text.size());
    for (const char c : text) {
        if (c == '<') {
            safe += "\\u003c";
        } else {
            safe += c;
        }
    }
    return safe;
}

}  // namespace

bool is_network_failure(platform::LoadErrorKind kind) {
    switch (kind) {
        case platform::LoadErrorKind::HostNotFound:
        case platform::LoadErrorKind::Unreachable:
        case platform::LoadErrorKind::Refused:
        case platform::LoadErrorKind::Reset:
        case platform::LoadErrorKind::Disconnected:
        case platform::LoadErrorKind::TimedOut:
        case platform::LoadErrorKind::Tls:
            return true;
        case platform::LoadErrorKind::Cancelled:
        case platform::LoadErrorKind::Other:
            break;
    }
    return false;
}

std::string loader_page(std::string_view page, const LoaderStart& start) {
    nlohmann::json value = {{"offline", start.offline}};
    if (start.destination) value["destination"] = *start.destination;
    std::string text(page);
    fill_placeholder(text, START_MARKER, script_json(value));
    return text;
}

}  // namespace qova::shell
