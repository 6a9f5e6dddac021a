/*
 * Spells out the two expected connection failures as fixed English strings.
 */
#include "network_facts.hpp"

namespace qova::test_support {

std::string connection_refused_text() { return "Connection refused"; }

std::string connection_timed_out_text() { return "Connection timed out"; }

}  // namespace qova::test_support
