#pragma once

// The page side of the command bridge on WebKitGTK.
//
// Page world: window.__QOVA_IPC__.core.invoke(name, args) posts the request to its own
// window and waits for the answer with the same id.
//
// Isolated world (invisible to page code): a relay takes only trusted message events
// that the frame sent to itself, adds the origin the engine put on the event, and
// forwards the request to the native handler; the answer goes back the same way.
// Synthetic events (isTrusted false) and messages from other frames never pass, so a
// page cannot claim another origin.

#include <string_view>

namespace qova::platform {

inline constexpr std::string_view BRIDGE_WORLD = "qova-bridge";
inline constexpr std::string_view BRIDGE_HANDLER = "qova";

inline constexpr std::string_view PAGE_API_SCRIPT = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__QOVA_IPC__")) return;
  var pending = new Map();
  var nextId = 1;
  window.addEventListener("message", function (event) {
    var data = event.data;
    if (event.source !== window || !data || typeof data !== "object" || typeof data.__qovaReply !== "number") return;
    var waiting = pending.get(data.__qovaReply);
    if (!waiting) return;
    pending.delete(data.__qovaReply);
    if (data.ok) waiting.resolve(data.value); else waiting.reject(data.error);
  });
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      window.postMessage({ __qovaInvoke: id, command: String(command), args: args === undefined ? {} : args }, "*");
    });
  }
  Object.defineProperty(window, "__QOVA_IPC__", {
    value: Object.freeze({ core: Object.freeze({ invoke: invoke }) }),
    writable: false, enumerable: false, configurable: false
  });
})();
)JS";

inline constexpr std::string_view RELAY_SCRIPT = R"JS((function () {
  "use strict";
  var handler = window.webkit.messageHandlers.qova;
  function answer(id, ok, payload) {
    var message = { __qovaReply: id, ok: ok };
    if (ok) message.value = payload; else message.error = payload;
    window.postMessage(message, "*");
  }
  window.addEventListener("message", function (event) {
    var data = event.data;
    if (!event.isTrusted || event.source !== window) return;
    if (!data || typeof data !== "object" || typeof data.__qovaInvoke !== "number") return;
    var id = data.__qovaInvoke;
    var request;
    try {
      request = JSON.stringify({ command: String(data.command), args: data.args, origin: event.origin });
    } catch (error) {
      answer(id, false, "argumen perintah tidak dapat dikirim");
      return;
    }
    handler.postMessage(request).then(function (reply) {
      var parsed = JSON.parse(reply);
      answer(id, parsed.ok, parsed.ok ? parsed.value : parsed.error);
    }, function (error) {
      answer(id, false, String(error && error.message ? error.message : error));
    });
  });
})();
)JS";

}  // namespace qova::platform
