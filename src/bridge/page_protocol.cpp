/*
 * Carries commands between the page's script and the command surface as JSON text.
 * page_api_script() builds the object whose invoke() numbers each call and keeps its promise until
 * a reply with that number arrives. handle_page_request() checks the size, decodes the envelope
 * and passes the command on with a PageReply, which later encodes the answer under the same id. A
 * text refused before that point is answered directly, with a null id.
 */
#include "bridge/page_protocol.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "bridge/messages.hpp"
#include "common/text.hpp"

namespace qova::bridge {

namespace {

// The transport put in here must define post(text), returning false when it cannot send, and pass
// each reply's text to receive().
constexpr std::string_view TRANSPORT_POINT = "__QOVA_TRANSPORT__";

// Runs in every frame's page world. A second run finds the object and changes nothing.
// The request text is made here, so arguments that JSON cannot carry are refused before
// anything leaves the page.
constexpr std::string_view PAGE_API_SCRIPT = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__QOVA_IPC__")) return;
  var pending = new Map();
  var nextId = 1;
  function receive(text) {
    var reply;
    try {
      reply = JSON.parse(text);
    } catch (error) {
      return;
    }
    if (!reply || typeof reply !== "object" || typeof reply.id !== "number") return;
    var waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (reply.ok === true) waiting.resolve(reply.value); else waiting.reject(reply.error);
  }
  __QOVA_TRANSPORT__
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text;
      try {
        text = JSON.stringify({ id: id, command: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        reject(__QOVA_UNSENDABLE__);
        return;
      }
      if (text.length > __QOVA_MAX_REQUEST__) {
        reject(__QOVA_TOO_LARGE__);
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      // A transport that cannot send says so; the call must not wait for a reply that
      // can never come.
      if (post(text) === false) {
        pending.delete(id);
        reject(__QOVA_NO_TRANSPORT__);
      }
    });
  }
  Object.defineProperty(window, "__QOVA_IPC__", {
    value: Object.freeze({ core: Object.freeze({ invoke: invoke }) }),
    writable: false, enumerable: false, configurable: false
  });
})();
)JS";

// Ties one answer to the id of its request. It owns both the id and the callback, since a deferred
// or worker command answers after handle_page_request() has returned.
class PageReply final : public Reply {
public:
    PageReply(Json id, std::function<void(std::string)> send_reply)
        : m_id(std::move(id)), m_send_reply(std::move(send_reply)) {}

    void send(Result<Json> answer) override {
        // The exchange is atomic because answers may come from different threads. run_command can
        // wrap one reply in more than one answer_once, each with a flag of its own; this flag
        // holds across all of them.
        if (m_sent.exchange(true)) return;
        m_send_reply(encode_page_reply(m_id, answer));
    }

private:
    Json m_id;
    std::function<void(std::string)> m_send_reply;
    std::atomic<bool> m_sent = false;
};

}  // namespace

std::string page_api_script(std::string_view transport) {
    std::string script(PAGE_API_SCRIPT);
    // Dumping the text as JSON gives a quoted and escaped literal, so it can stand in the script
    // as a JavaScript string.
    fill_placeholder(script, "__QOVA_UNSENDABLE__", Json(messages::UNSENDABLE_ARGS).dump());
    fill_placeholder(script, "__QOVA_TOO_LARGE__", Json(messages::REQUEST_TOO_LARGE).dump());
    fill_placeholder(script, "__QOVA_NO_TRANSPORT__", Json(messages::IPC_UNAVAILABLE).dump());
    fill_placeholder(script, TRANSPORT_POINT, transport);
    fill_placeholder(script, "__QOVA_MAX_REQUEST__", std::to_string(MAX_PAGE_REQUEST));
    return script;
}

Result<PageRequestEnvelope> decode_page_request(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value instead of a throw, and
    // the next line refuses it.
    Json request = Json::parse(text, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return fail(std::string(messages::INVALID_REQUEST));
    const auto id = request.find("id");
    const auto command = request.find("command");
    // The id must be a number because receive() ignores replies with any other kind of id. It goes
    // back as it came.
    if (id == request.end() || !id->is_number() || command == request.end() || !command->is_string()) {
        return fail(std::string(messages::INVALID_REQUEST));
    }
    const auto args = request.find("args");
    // Only a missing "args" becomes an empty object; an explicit null is passed on as null.
    return PageRequestEnvelope{std::move(*id), command->get<std::string>(),
                               args == request.end() ? Json::object() : std::move(*args)};
}

std::string encode_page_reply(const Json& id, const Result<Json>& answer) {
    // "ok" decides which one of "value" and "error" follows, and receive() resolves or rejects the
    // promise by it.
    Json reply = {{"id", id}, {"ok", answer.has_value()}};
    if (answer) {
        reply["value"] = *answer;
    } else {
        reply["error"] = answer.error();
    }
    // Texts from the system may hold invalid UTF-8; the page still gets its answer.
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void handle_page_request(CommandSurface& surface, Caller caller, std::string_view text,
                         std::function<void(std::string reply_text)> send_reply) {
    // A string unit becomes at most three bytes of UTF-8.
    if (text.size() > 3 * MAX_PAGE_REQUEST) {
        // Refused before parsing, so no id is known yet. invoke() applies its own limit on string
        // length before it sends, so its calls are normally refused there.
        send_reply(encode_page_reply(nullptr, fail(std::string(messages::REQUEST_TOO_LARGE))));
        return;
    }
    auto request = decode_page_request(text);
    if (!request) {
        send_reply(encode_page_reply(nullptr, tl::unexpected(request.error())));
        return;
    }
    // The surface and any later answer share this object, so send_reply must stay callable after
    // this function returns, and from a worker thread too.
    auto reply = std::make_shared<PageReply>(std::move(request->id), std::move(send_reply));
    surface.handle(
        CommandRequest{std::move(request->command), std::move(request->args), std::move(caller), std::move(reply)});
}

}  // namespace qova::bridge
