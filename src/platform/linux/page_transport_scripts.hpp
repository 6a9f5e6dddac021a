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
// claim another origin. `__QOVA_MAX_REQUEST__` is the window's
// limit for a request text.

#include <string_view>

namespace qova::platform::linux_backend {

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

// Requests wait in the top frame until the shell arms the document (it does so only for
// its main window's documents, right after each commit), and then say they are armed. A frame asks its top
// document, which it can only reach when it has the same origin.
inline constexpr std::string_view RELAY_SCRIPT = R"JS((function () {
  "use strict";
  var handler = window.webkit.messageHandlers.qova;
  var waiting = [];
  function armed() {
    try {
      return window.top.__qovaArmed === true;
    } catch (crossOrigin) {
      return false;
    }
  }
  function answer(text) {
    window.postMessage({ __qovaReply: text }, "*");
  }
  function forward(origin, text, isArmed) {
    handler.postMessage([origin, text, isArmed]).then(answer, function (error) {
      var id = null;
      try {
        id = JSON.parse(text).id;
      } catch (ignored) {
      }
      answer(JSON.stringify({ id: id, ok: false, error: String(error && error.message ? error.message : error) }));
    });
  }
  Object.defineProperty(window, "__qovaArm", {
    value: function () {
      window.__qovaArmed = true;
      waiting.splice(0).forEach(function (request) { forward(request[0], request[1], true); });
    }
  });
  window.addEventListener("message", function (event) {
    var data = event.data;
    if (!event.isTrusted || event.source !== window) return;
    if (!data || typeof data !== "object" || typeof data.__qovaRequest !== "string") return;
    var text = data.__qovaRequest;
    // The page API never sends more; anything longer is not read at all.
    if (text.length > __QOVA_MAX_REQUEST__) return;
    // A top document that was opened by a page (the main window's never is) or that the
    // shell leaves unarmed for ten seconds goes through unarmed, and is refused.
    if (window === window.top && !armed() && !window.opener) {
      waiting.push([event.origin, text]);
      setTimeout(function () {
        var at = waiting.findIndex(function (request) { return request[1] === text; });
        if (at >= 0) forward(waiting.splice(at, 1)[0][0], text, false);
      }, 10000);
    } else {
      forward(event.origin, text, armed());
    }
  });
})();
)JS";

// Run by the shell in the bridge's world of each document its main window commits.
inline constexpr std::string_view ARM_SCRIPT =
    "if (typeof window.__qovaArm === 'function') window.__qovaArm(); else window.__qovaArmed = true;";

}  // namespace qova::platform::linux_backend
