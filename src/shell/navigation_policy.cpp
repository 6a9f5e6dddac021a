/*
 * Judges addresses for a window and, where one belongs outside it, refuses it here and passes it
 * to the system opener. Each verdict starts by parsing the text, and text that does not parse is
 * refused with nothing opened. The verdicts that can hand off share `open_in_system` and one
 * timestamp, so a script's hand-off from a new-window request also holds back one from a
 * navigation soon after.
 */
#include "shell/navigation_policy.hpp"

#include <algorithm>

#include "common/diagnostic_log.hpp"
#include "shell/messages.hpp"
#include "shell/shell_config.hpp"

namespace qova::shell {

namespace {

bool is_web(const url::Url& url) { return url.scheme == "http" || url.scheme == "https"; }

bool is_allowed_host(const url::Url& url) {
    return url.scheme == "https" && url.host &&
           std::find(ALLOWED_HOSTS.begin(), ALLOWED_HOSTS.end(), url.host->text) != ALLOWED_HOSTS.end();
}

}  // namespace

// `m_prod_origin` reads `m_prod`, not the moved-from parameter, so `m_prod` must stay declared
// first.
NavigationPolicy::NavigationPolicy(url::Url prod_url, platform::SystemOpener& opener, Clock now, AssetOrigin assets)
    : m_prod(std::move(prod_url)),
      m_prod_origin(m_prod.origin()),
      m_opener(opener),
      m_now(std::move(now)),
      m_assets(assets) {}

// Under a scheme of the shell's own, every address of it is the embedded pages'; under
// http(s), only those on the asset host, whatever the port.
bool NavigationPolicy::is_asset_address(const url::Url& url) const {
    // With assets on https, an http address on the asset host counts too; with assets on `qova`, a
    // web address never does.
    if (url.scheme != m_assets.scheme) {
        return is_web(url) && (m_assets.scheme == "https" || m_assets.scheme == "http") && url.host &&
               url.host->text == m_assets.host;
    }
    return !is_web(url) || (url.host && url.host->text == m_assets.host);
}

void NavigationPolicy::open_in_system(const url::Url& url, Gesture gesture) {
    // A person's hand-off is neither held back nor recorded. For a script, hand-offs at 0, 2 and 3
    // seconds give open, drop, open: the dropped one does not move the stamp, and the interval
    // ends at exactly 3. The stamp is set before opening, so a failed open uses up the interval as
    // well.
    if (gesture == Gesture::Script) {
        const auto now = m_now();
        if (m_last_script_hand_off && now - *m_last_script_hand_off < SCRIPT_HAND_OFF_INTERVAL) return;
        m_last_script_hand_off = now;
    }
    const auto href = url.href();
    if (auto opened = m_opener.open(href); !opened) {
        diagnostic(messages::open_failed(href, opened.error()));
    }
}

Verdict NavigationPolicy::allow_navigation(std::string_view target, Gesture gesture) {
    const auto url = url::parse(target);
    if (!url) return Verdict::Refuse;
    const auto& scheme = url->scheme;
    if (scheme == "about" || scheme == "blob" || scheme == "data") return Verdict::Allow;
    if (scheme == "tel" || scheme == "mailto" || scheme == "whatsapp") {
        open_in_system(*url, gesture);
        return Verdict::Refuse;
    }
    if (is_asset_address(*url) || is_web(*url)) return Verdict::Allow;
    return Verdict::Refuse;
}

Verdict NavigationPolicy::allow_new_window(std::string_view target, Gesture gesture) {
    const auto url = url::parse(target);
    if (!url) return Verdict::Refuse;
    // The whole origin must match, so the production host on another port goes to the system, and
    // so does an allowed host.
    if (url->origin() == m_prod_origin) return Verdict::Allow;
    if (is_web(*url)) open_in_system(*url, gesture);
    return Verdict::Refuse;
}

bool NavigationPolicy::is_main_document(const url::Url& url) const {
    if (url.scheme == "about" || is_asset_address(url)) return true;
    // A blob's origin is the origin of the page that made it; data: is opaque, so no
    // other site's script can put its own document into the cashier's window.
    if (url.scheme == "blob") return url.origin() == m_prod_origin;
    return is_web(url) && (url.origin() == m_prod_origin || is_allowed_host(url));
}

Verdict NavigationPolicy::allow_main_document(std::string_view target, Gesture gesture, std::string_view started_from) {
    const auto url = url::parse(target);
    if (!url) return Verdict::Refuse;
    // An engine's own address is always well formed; one that is not counts as no chain.
    auto start = url::parse(started_from.empty() ? target : started_from);
    if (!start) start = url;
    if (is_main_document(*start) && is_main_document(*url)) return Verdict::Allow;
    // A chain from the production origin that ends on an unlisted site hands over the production
    // address; one from about:blank has no web start, so its end is handed over.
    const auto& handed = is_web(*start) ? *start : *url;
    if (is_web(handed)) open_in_system(handed, gesture);
    return Verdict::Refuse;
}

std::optional<std::string> NavigationPolicy::return_address(std::string_view target) const {
    const auto url = url::parse(target);
    // The loader's own address is left out, or it would be sent back to itself.
    if (!url || !is_web(*url) || is_asset_address(*url) || !is_main_document(*url)) return std::nullopt;
    return url->href();
}

Status open_external(std::string_view url_text, platform::SystemOpener& opener) {
    const auto url = url::parse(url_text);
    if (!url) return fail(url.error());
    if (!is_web(*url)) return fail(std::string(messages::ONLY_WEB_LINKS));
    return opener.open(url->href());
}

void report_download(std::string_view url, bool succeeded) {
    if (!succeeded) diagnostic(messages::download_failed(url));
}

}  // namespace qova::shell
