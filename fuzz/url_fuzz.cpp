// Feeds arbitrary text to the URL parser, optionally with a base (after the first
// newline). A parsed URL's serialisation must parse again to the same serialisation.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto newline = text.find('\n');
    const auto input = text.substr(0, newline);
    std::optional<qova::url::Url> base;
    if (newline != std::string_view::npos) {
        if (auto parsed = qova::url::parse(text.substr(newline + 1))) base = std::move(*parsed);
    }
    const auto url = qova::url::parse(input, base ? &*base : nullptr);
    if (url) {
        const auto href = url->href();
        const auto again = qova::url::parse(href);
        if (!again || again->href() != href) std::abort();
        (void)url->origin().serialize();
    }
    const auto pairs = qova::url::parse_form_urlencoded(input);
    if (qova::url::parse_form_urlencoded(qova::url::serialize_form_urlencoded(pairs)) != pairs) std::abort();
    return 0;
}
