/*
 * Checks how the sender of a call from a page is described: its origin, the window it speaks for
 * and whether it is an embedded page. `caller_of` starts from a reported origin;
 * `caller_of_document` starts from document addresses, forms the origin itself and compares it
 * with that of the window's top document.
 */
#include "shell/page_caller.hpp"

#include <gtest/gtest.h>

namespace {

using qova::shell::CUSTOM_SCHEME_ASSETS;
using qova::shell::WEB_HOST_ASSETS;

struct CallerCase {
    qova::shell::AssetOrigin assets;
    const char* origin;
    bool local_page;
};

// Only the exact asset origin is the embedded pages'; nothing that merely resembles it.
TEST(PageCaller, OnlyTheAssetOriginCountsAsTheEmbeddedPages) {
    const CallerCase cases[] = {
        {CUSTOM_SCHEME_ASSETS, "qova://app", true},
        {CUSTOM_SCHEME_ASSETS, "QOVA://app", true},
        {CUSTOM_SCHEME_ASSETS, "qova://APP", false},  // a non-special scheme keeps its host's letter case
        {CUSTOM_SCHEME_ASSETS, "qova://app:80", false},
        {CUSTOM_SCHEME_ASSETS, "qova://apps", false},
        {CUSTOM_SCHEME_ASSETS, "qova://other", false},
        {CUSTOM_SCHEME_ASSETS, "qova:app", false},
        {CUSTOM_SCHEME_ASSETS, "https://app", false},
        {CUSTOM_SCHEME_ASSETS, "http://127.0.0.1:47810", false},
        {CUSTOM_SCHEME_ASSETS, "null", false},
        {CUSTOM_SCHEME_ASSETS, "", false},
        {WEB_HOST_ASSETS, "https://app.qova.invalid", true},
        {WEB_HOST_ASSETS, "https://app.qova.invalid:444", false},
        {WEB_HOST_ASSETS, "http://app.qova.invalid", false},
        {WEB_HOST_ASSETS, "https://app.qova.invalid.evil.example", false},
        {WEB_HOST_ASSETS, "qova://app", false},
    };
    for (const auto& c : cases) {
        const auto caller = qova::shell::caller_of("main", c.origin, c.assets);
        EXPECT_EQ(caller.local_page, c.local_page) << c.origin;
        EXPECT_EQ(caller.origin, c.origin);
        EXPECT_EQ(caller.window_label, "main");
    }
}

// When `keeps_window` is false the caller still exists and has an origin, but its window label is
// empty.
struct DocumentCase {
    const char* document;
    const char* top_document;
    const char* origin;
    bool keeps_window;
    bool local_page;
};

// WebView2 reports the sending document's address: the origin is formed from it, and a
// frame of another origin than its window's document does not speak for the window.
TEST(PageCaller, DocumentAddressesGiveTheirOriginAndOnlySameOriginFramesTheWindow) {
    // Port 443 is the default for https, so writing it out leaves the origin the same. An origin
    // of `null` matches nothing, not even another `null`: `about:blank` inside `about:blank` loses
    // its window although the two texts are equal.
    const DocumentCase cases[] = {
        {"https://qovashop.id/kasir?x=1#y", "https://qovashop.id/kasir?x=1#y", "https://qovashop.id", true, false},
        {"https://qovashop.id:443/struk", "https://qovashop.id/kasir", "https://qovashop.id", true, false},
        {"https://evil.example/frame", "https://qovashop.id/kasir", "https://evil.example", false, false},
        {"https://qovashop.id/frame", "https://www.youtube.com/", "https://qovashop.id", false, false},
        {"https://app.qova.invalid/index.html", "https://app.qova.invalid/index.html", "https://app.qova.invalid", true,
         true},
        {"about:blank", "about:blank", "null", false, false},
        {"data:text/html,x", "https://qovashop.id/", "null", false, false},
        {"not a url", "https://qovashop.id/", "null", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        const auto caller = qova::shell::caller_of_document("main", c.document, c.top_document, WEB_HOST_ASSETS);
        EXPECT_EQ(caller.origin, c.origin);
        EXPECT_EQ(caller.window_label, c.keeps_window ? "main" : "");
        EXPECT_EQ(caller.local_page, c.local_page);
    }
}

}  // namespace
