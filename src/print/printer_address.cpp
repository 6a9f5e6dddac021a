/*
 * Turns a typed target into host and port text: network_address completes it, then
 * parse_printer_address splits it at the last colon, so `printer` becomes host `printer` and port
 * `9100`.
 */
#include "print/printer_address.hpp"

namespace qova::print {

std::string network_address(std::string_view target) {
    if (target.find(':') != std::string_view::npos) return std::string(target);
    return std::string(target) + ":9100";
}

Result<platform::NetworkAddress> parse_printer_address(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return fail("invalid socket address");
    std::string_view host = address.substr(0, colon);
    const std::string_view port = address.substr(colon + 1);
    // The digit and length checks come first so that std::stoul cannot throw; 65536 passes them
    // and fails the range.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(port)) > 65535) {
        return fail("invalid port value");
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return platform::NetworkAddress{std::string(host), std::string(port)};
}

}  // namespace qova::print
