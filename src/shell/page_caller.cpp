#include "shell/page_caller.hpp"

#include "url/url.hpp"

namespace qova::shell {

namespace {

std::string origin_of(std::string_view document_url) {
    const auto url = url::parse(document_url);
    return url ? url->origin().serialize() : std::string("null");
}

}  // namespace

bridge::Caller caller_of(std::string_view window_label, std::string_view origin, AssetOrigin assets) {
    const auto url = url::parse(origin);
    // The scheme is not a special one, so its origin serialises as "null": the parts are
    // compared instead, and a port makes it another origin.
    const bool local = url && url->scheme == assets.scheme && url->host && url->host->text == assets.host && !url->port;
    return bridge::Caller{std::string(window_label), local, std::string(origin)};
}

bridge::Caller caller_of_document(std::string_view window_label, std::string_view document_url,
                                  std::string_view top_document_url, AssetOrigin assets) {
    const std::string origin = origin_of(document_url);
    const bool same_as_top = origin != "null" && origin == origin_of(top_document_url);
    return caller_of(same_as_top ? window_label : std::string_view(), origin, assets);
}

}  // namespace qova::shell
