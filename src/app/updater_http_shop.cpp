/*
 * Passes the timeout straight to the platform's client and adds no root.
 */
#include "app/updater_http.hpp"

namespace qova::app {

std::unique_ptr<platform::HttpClient> make_updater_http_client(long timeout_seconds) {
    return platform::make_http_client(timeout_seconds);
}

}  // namespace qova::app
