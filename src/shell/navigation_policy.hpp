#pragma once

// Keeps the window on the cashier: which navigations stay in the webview, which go to
// the system, and which are refused.

#include <string_view>

#include "common/result.hpp"
#include "platform/system_opener.hpp"
#include "url/url.hpp"

namespace qova::shell {

enum class Verdict { Allow, Refuse };

class NavigationPolicy {
public:
    NavigationPolicy(url::Url prod_url, platform::SystemOpener& opener);

    // Before every navigation of the window's webview.
    Verdict allow_navigation(std::string_view target) const;
    // When a page asks for a new window; the requested features play no part.
    Verdict allow_new_window(std::string_view target) const;
    // Before the main window shows a document (its response has arrived): only the
    // embedded pages, the production origin and the allowed hosts; a blob: or data:
    // document counts with its own origin. Nothing is handed to the system here.
    Verdict allow_main_document(std::string_view url) const;

private:
    // Failures only reach the diagnostic stream.
    void open_in_system(const url::Url& url) const;

    url::Url m_prod;
    url::Origin m_prod_origin;
    platform::SystemOpener& m_opener;
};

// The command open_external: only http and https, handed to the system as they are.
[[nodiscard]] Status open_external(std::string_view url_text, platform::SystemOpener& opener);

// A finished download that failed is reported on the diagnostic stream.
void report_download(std::string_view url, bool succeeded);

}  // namespace qova::shell
