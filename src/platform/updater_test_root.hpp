#pragma once

// Test builds only (QOVA_UPDATER_TEST_KEYS): the updater's HTTPS client that trusts the
// test build's own root besides the system's, so that tests can serve releases over
// HTTPS on loopback. Shop builds do not compile its definition.

#include <memory>
#include <string>

#include "platform/updater_io.hpp"

namespace qova::platform {

// `ca_file`: a PEM root certificate; when it cannot be read, the system's trust alone.
std::unique_ptr<HttpClient> make_http_client_with_test_root(long timeout_seconds, const std::string& ca_file);

}  // namespace qova::platform
