#include "shell/page_caller.hpp"

#include "shell/shell_config.hpp"
#include "url/url.hpp"

namespace qova::shell {

bridge::Caller caller_of(std::string_view window_label, std::string_view origin) {
    const auto url = url::parse(origin);
    // The scheme is not a special one, so its origin serialises as "null": the parts are
    // compared instead, and a port makes it another origin.
    const bool local = url && url->scheme == ASSET_SCHEME && url->host && url->host->text == ASSET_HOST && !url->port;
    return bridge::Caller{std::string(window_label), local, std::string(origin)};
}

}  // namespace qova::shell
