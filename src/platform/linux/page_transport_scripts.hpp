#pragma once

// How page requests travel on WebKitGTK.
//
// Page world: the page API posts each request text to its own window and takes reply
// texts that come back the same way.
//
// Isolated world (invisible to page code): a relay takes only trusted message events
// that the frame sent to itself, hands the request text to the native handler together
// with the origin the engine put on the event, and posts the reply text back. Synthetic
// events (isTrusted false) and messages from other frames never pass, so a page cannot
// claim another origin.

#include <string_view>

namespace qova::platform {

inline constexpr std::string_view BRIDGE_WORLD = "qova-bridge";
inline constexpr std::string_view BRIDGE_HANDLER = "qova";

inline constexpr std::string_view PAGE_TRANSPORT_SCRIPT = R"JS(function post(text) {
    window.postMessage({ __qovaRequest: text }, "*");
  }
  window.addEventListener("message", function (event) {
    var data = event.data;
    if (event.source !== window || !data || typeof data !== "object" || typeof data.__qovaReply !== "string") return;
    receive(data.__qovaReply);
  });)JS";

inline constexpr std::string_view RELAY_SCRIPT = R"JS((function () {
  "use strict";
  var handler = window.webkit.messageHandlers.qova;
  function answer(text) {
    window.postMessage({ __qovaReply: text }, "*");
  }
  window.addEventListener("message", function (event) {
    var data = event.data;
    if (!event.isTrusted || event.source !== window) return;
    if (!data || typeof data !== "object" || typeof data.__qovaRequest !== "string") return;
    var text = data.__qovaRequest;
    handler.postMessage([event.origin, text]).then(answer, function (error) {
      var id = null;
      try {
        id = JSON.parse(text).id;
      } catch (ignored) {
      }
      answer(JSON.stringify({ id: id, ok: false, error: String(error && error.message ? error.message : error) }));
    });
  });
})();
)JS";

}  // namespace qova::platform
