// The first line is the installed version, the rest an update manifest. A version that
// parses must print as text that parses back to the same version. The manifest is read
// against the installed version and against the lowest version there is; the readings
// must agree: the same error, or the same offer exactly when it beats the installed one.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/manifest.hpp"
#include "updater/semver.hpp"

namespace {

using namespace qova::updater;

const std::vector<std::string> PLATFORM_KEYS{"windows-x86_64-nsis", "windows-x86_64"};

void check(bool ok) {
    if (!ok) std::abort();
}

void check_version(const Version& version) {
    const auto text = version.text();
    const auto again = parse_version(text);
    check(again && again->text() == text && compare(*again, version) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto newline = text.find('\n');
    const auto installed = parse_version(text.substr(0, newline));
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (installed) {
        check_version(*installed);
    } else {
        check(!installed.error().empty());
    }

    static const Version lowest = *parse_version("0.0.0-0");
    const Version& floor = installed ? *installed : lowest;
    const auto over_lowest = read_manifest(text, PLATFORM_KEYS, lowest);
    const auto over_installed = read_manifest(text, PLATFORM_KEYS, floor);
    check(over_lowest.has_value() == over_installed.has_value());
    if (!over_lowest) {
        check(!over_lowest.error().empty() && over_lowest.error() == over_installed.error());
        return 0;
    }

    const auto& offer = *over_lowest;
    if (!offer) return 0;  // the manifest offers the lowest version itself
    check_version(offer->version);
    check(compare(offer->version, lowest) > 0);
    const auto order = compare(offer->version, floor);
    check(compare(floor, offer->version) == 0 <=> order);

    const auto& newer = *over_installed;
    check(newer.has_value() == (order > 0));
    if (newer) {
        check(newer->version.text() == offer->version.text() && newer->notes == offer->notes &&
              newer->url == offer->url && newer->signature == offer->signature);
    }
    return 0;
}
