#pragma once

// Who sent a page request, decided from what the engine reported: the window it came
// from and the origin of the sending frame. The permission check rests on this.

#include <string_view>

#include "bridge/permissions.hpp"
#include "shell/shell_config.hpp"

namespace qova::shell {

// A request counts as the embedded pages' only when its origin is exactly the asset
// origin; every other origin, "null" and text that is no origin, is what it is.
bridge::Caller caller_of(std::string_view window_label, std::string_view origin, AssetOrigin assets = ASSETS);

// For engines that report the address of the sending document rather than its origin
// (WebView2), with the address of its window's top document. A frame's request keeps the
// window's label only when the frame has the top document's origin, as a frame of another
// origin speaks for itself, not for the window; an opaque origin is "null".
bridge::Caller caller_of_document(std::string_view window_label, std::string_view document_url,
                                  std::string_view top_document_url, AssetOrigin assets = ASSETS);

}  // namespace qova::shell
