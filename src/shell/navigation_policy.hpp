#pragma once

// Keeps the window on the cashier: which navigations stay in the webview, which go to
// the system, and which are refused.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/system_opener.hpp"
#include "shell/shell_config.hpp"
#include "url/url.hpp"

namespace qova::shell {

enum class Verdict { Allow, Refuse };

// Whether a person started the navigation (a click, a key) or a script did.
enum class Gesture { Person, Script };

class NavigationPolicy {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `assets`: where the embedded pages are served from in this edition.
    NavigationPolicy(url::Url prod_url, platform::SystemOpener& opener, Clock now = std::chrono::steady_clock::now,
                     AssetOrigin assets = ASSETS);

    // Before a navigation of any frame of a window; which frame it is, the engine says
    // only when the document's response arrives. Web addresses therefore go on to
    // `allow_main_document` or load in their frame; the other schemes are decided here.
    Verdict allow_navigation(std::string_view target, Gesture gesture = Gesture::Person);
    // When a page asks for a new window; the requested features play no part.
    Verdict allow_new_window(std::string_view target, Gesture gesture = Gesture::Person);
    // Before a window shows a document as its own (its response has arrived): only the
    // embedded pages, the production origin and the allowed hosts; a blob: or data:
    // document counts with its own origin. `started_from` is the address the navigation
    // began with when redirects led it to `url` (empty: none). The hops between are never
    // judged: a sign-on or a bare domain may pass through hosts of its own. A navigation
    // that began or ended refused is refused whole, and the address it began with goes to
    // the system, so the system browser follows the same chain from its start.
    Verdict allow_main_document(std::string_view url, Gesture gesture = Gesture::Person,
                                std::string_view started_from = {});
    // Where the loader page may send the window back to once the origin answers again:
    // a web address that `allow_main_document` lets in, serialised. Asking hands nothing
    // to the system.
    std::optional<std::string> return_address(std::string_view url) const;

    // A script that keeps navigating to another site hands it to the system at most once
    // in this interval.
    static constexpr std::chrono::seconds SCRIPT_HAND_OFF_INTERVAL{3};

private:
    bool is_main_document(const url::Url& url) const;
    // Failures only reach the diagnostic stream.
    void open_in_system(const url::Url& url, Gesture gesture);
    bool is_asset_address(const url::Url& url) const;

    url::Url m_prod;
    url::Origin m_prod_origin;
    platform::SystemOpener& m_opener;
    Clock m_now;
    AssetOrigin m_assets;
    std::optional<std::chrono::steady_clock::time_point> m_last_script_hand_off;
};

// The command open_external: only http and https, handed to the system as they are.
[[nodiscard]] Status open_external(std::string_view url_text, platform::SystemOpener& opener);

// A finished download that failed is reported on the diagnostic stream.
void report_download(std::string_view url, bool succeeded);

}  // namespace qova::shell
