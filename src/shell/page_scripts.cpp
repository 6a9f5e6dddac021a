/*
 * Builds the script text that gives a page its desktop object, its reload and full-screen keys and
 * its handling of outward links. The text from `desktop_object_json` fits the argument of
 * `bridge_script`, which pastes it into a fixed template. Inside the page, commands go through
 * `window.__QOVA_IPC__`, looked up at each call, so that object may appear after the script has
 * run; without it the call rejects.
 */
#include "shell/page_scripts.hpp"

#include <nlohmann/json.hpp>

#include "bridge/messages.hpp"
#include "common/app_identity.hpp"
#include "common/text.hpp"

namespace qova::shell {

namespace {

// Stands in the template as the argument of `Object.freeze`, so what replaces it must be a
// JavaScript expression.
constexpr std::string_view INSERTION_POINT = "__QOVA_DESKTOP_OBJECT__";

// Runs at document start in the main frame. Every document gets at most one copy: a
// second run finds the object and leaves the first object and listeners alone.
constexpr std::string_view BRIDGE_SCRIPT = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__QOVA_DESKTOP__")) return;
  Object.defineProperty(window, "__QOVA_DESKTOP__", {
    value: Object.freeze(__QOVA_DESKTOP_OBJECT__),
    writable: false,
    enumerable: false,
    configurable: false
  });

  function invoke(command, args) {
    var api = window.__QOVA_IPC__;
    if (api && api.core && typeof api.core.invoke === "function") return api.core.invoke(command, args);
    return Promise.reject(new Error(__QOVA_NO_TRANSPORT__));
  }

  // Not every system webview has these shortcuts of its own.
  window.addEventListener("keydown", function (event) {
    var modifier = event.ctrlKey || event.metaKey;
    if (event.key === "F11") {
      event.preventDefault();
      invoke("toggle_fullscreen", {}).catch(function () {});
    } else if (event.key === "F5" || (modifier && !event.shiftKey && (event.key === "r" || event.key === "R"))) {
      event.preventDefault();
      location.reload();
    }
  }, true);

  // Links to other web origins open in the system browser; the cashier screen stays.
  document.addEventListener("click", function (event) {
    var target = event.target;
    var link = target && typeof target.closest === "function" ? target.closest("a[href]") : null;
    if (!link || event.defaultPrevented) return;
    var url;
    try {
      url = new URL(link.getAttribute("href"), location.href);
    } catch (error) {
      return;
    }
    if ((url.protocol === "http:" || url.protocol === "https:") && url.origin !== location.origin) {
      event.preventDefault();
      var href = url.href;
      invoke("open_external", { url: href }).catch(function () { location.href = href; });
    }
  }, true);
})();
)JS";

}  // namespace

std::string target_text(const url::Url& prod_url) {
    // Only the run of slashes at the end goes: a path "/shop//" would become "/shop".
    std::string text = prod_url.href();
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::string desktop_object_json(std::string_view target) {
    // nlohmann::json keeps its keys sorted, which is the order the page sees.
    const nlohmann::json object = {
        {"arch", BUILD_ARCH}, {"platform", BUILD_PLATFORM}, {"target", target}, {"version", APP_VERSION}};
    // -1 gives one line without spaces; the `replace` handler turns invalid UTF-8 into U+FFFD
    // where the default would throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bridge_script(std::string_view desktop_object) {
    std::string script(BRIDGE_SCRIPT);
    // Goes in without quotes or escaping, as JSON object text already reads as an object literal.
    fill_placeholder(script, INSERTION_POINT, desktop_object);
    // `dump` adds the quotes and escapes that make the message a string literal for `new
    // Error(...)`.
    fill_placeholder(script, "__QOVA_NO_TRANSPORT__", nlohmann::json(bridge::messages::IPC_UNAVAILABLE).dump());
    return script;
}

}  // namespace qova::shell
