#pragma once

#include <memory>

#include "platform/updater_io.hpp"

namespace qova::app {

// The updater's HTTPS client as this build trusts servers: the system's store in a shop
// build (updater_http_shop.cpp); the test root besides it in a test build
// (updater_http_test_root.cpp). CMake compiles one of the two.
std::unique_ptr<platform::HttpClient> make_updater_http_client(long timeout_seconds);

}  // namespace qova::app
