#pragma once

// The updater's libcurl client, shared by the shop build's factory and the test build's.

#include <curl/curl.h>

#include <functional>
#include <memory>

#include "platform/updater_io.hpp"

namespace qova::platform::linux_backend {

// Options set on every request after the client's own; empty for none.
using ExtraSetup = std::function<void(CURL*)>;

std::unique_ptr<HttpClient> make_curl_client(long timeout_seconds, ExtraSetup extra_setup);

}  // namespace qova::platform::linux_backend
