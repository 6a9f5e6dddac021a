/*
 * Hands UPDATER_CA_FILE on with the timeout, so the client is built with that extra root.
 */
#include "app/updater_http.hpp"
#include "platform/updater_test_root.hpp"
#include "updater_trust.hpp"

namespace qova::app {

std::unique_ptr<platform::HttpClient> make_updater_http_client(long timeout_seconds) {
    return platform::make_http_client_with_test_root(timeout_seconds, UPDATER_CA_FILE);
}

}  // namespace qova::app
