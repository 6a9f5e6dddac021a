// Test builds only: the updater's libcurl client trusts the test build's own root in
// place of the system's store, with every check still on.

#include <string>

#include "platform/linux/curl_client.hpp"
#include "platform/updater_test_root.hpp"

namespace qova::platform {

std::unique_ptr<HttpClient> make_http_client_with_test_root(long timeout_seconds, const std::string& ca_file) {
    if (ca_file.empty()) return linux_backend::make_curl_client(timeout_seconds, {});
    return linux_backend::make_curl_client(
        timeout_seconds, [ca_file](CURL* c) { curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str()); });
}

}  // namespace qova::platform
