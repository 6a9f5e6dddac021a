#pragma once

// Where a network printer listens, read from what the cashier typed.

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/printer_ports.hpp"

namespace qova::print {

// Any colon keeps the target as it is; otherwise the raw printing port 9100 is added.
std::string network_address(std::string_view target);

// "host:port" or "[v6]:port", as socket address parsers read it: the port follows the
// last colon and is a number up to 65535; brackets around the host are removed. The
// error is the parser's own text.
[[nodiscard]] Result<platform::NetworkAddress> parse_printer_address(std::string_view address);

}  // namespace qova::print
