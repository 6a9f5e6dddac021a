/*
 * Looks up an asset compiled into the program by comparing paths exactly, one after another; no
 * match gives an empty optional.
 */
#include <algorithm>

#include "app/embedded_assets.hpp"

namespace qova::app {

std::optional<platform::Asset> find_embedded_asset(std::string_view path) {
    const auto assets = embedded_assets();
    const auto it = std::find_if(assets.begin(), assets.end(), [&](const EmbeddedAsset& a) { return a.path == path; });
    if (it == assets.end()) return std::nullopt;
    return platform::Asset{it->mime_type, it->bytes};
}

}  // namespace qova::app
