/*
 * Gets the two expected texts from error_text by Winsock error code, so no wording is fixed here.
 */
#include <winsock2.h>

#include "network_facts.hpp"
#include "platform/windows/system_text.hpp"

namespace qova::test_support {

std::string connection_refused_text() { return platform::windows_backend::error_text(WSAECONNREFUSED); }

std::string connection_timed_out_text() { return platform::windows_backend::error_text(WSAETIMEDOUT); }

}  // namespace qova::test_support
