#pragma once

// The address a network printer was reached at, as the printer's setup page shows it:
// 192.168.1.50:9100, [fe80::1]:9100. Both editions word it the same way.

#include <string>

struct sockaddr;

namespace qova::platform {

std::string socket_address_text(const sockaddr* address);

}  // namespace qova::platform
