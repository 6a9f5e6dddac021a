#pragma once

// The system's own words for a connection that failed, as each edition's network printer
// connection passes them on to the cashier's message.

#include <string>

namespace qova::test_support {

// The printer's address took no connection: nothing listens there.
std::string connection_refused_text();
// The printer's address never answered the attempt to connect.
std::string connection_timed_out_text();

}  // namespace qova::test_support
