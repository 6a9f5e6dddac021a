#pragma once

// The page side of the command bridge, the same in every webview engine: the page-world
// API object `window.__QOVA_IPC__.core.invoke(name, args)`, the request text a page
// sends and the reply text it gets back. An engine supplies only the transport (how a
// request text leaves the page and how a reply text comes back) and the origin it saw
// on the sending frame.
//
// Request: {"id": <number>, "command": <string>, "args": <any JSON, {} when absent>}
// Reply:   {"id": <the request's id>, "ok": true, "value": <JSON>}
//          {"id": <the request's id>, "ok": false, "error": <string>}

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "bridge/command_surface.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace qova::bridge {

// The longest request text a command can need, in JavaScript string units: `print_raster`
// with a picture at its base64 limit (11184814) plus room for the printer settings and
// the envelope. Longer texts are refused before anything parses them, so no page can make
// the UI thread parse hundreds of megabytes. The page API refuses them with a text; an
// engine's transport drops them unread.
inline constexpr std::size_t MAX_PAGE_REQUEST = std::size_t{12} * 1024 * 1024;

// The page-world script. `transport` is engine JavaScript that defines
// `function post(text)` and calls `receive(text)` with every reply text.
// `__QOVA_MAX_REQUEST__` in a transport stands for MAX_PAGE_REQUEST.
std::string page_api_script(std::string_view transport);

struct PageRequestEnvelope {
    Json id;
    std::string command;
    Json args;
};

[[nodiscard]] Result<PageRequestEnvelope> decode_page_request(std::string_view text);
std::string encode_page_reply(const Json& id, const Result<Json>& answer);

// Decodes `text`, checks and runs the command as `caller`, and hands the reply text to
// `send_reply` exactly once (from any thread). A request that cannot be decoded is
// answered at once.
void handle_page_request(CommandSurface& surface, Caller caller, std::string_view text,
                         std::function<void(std::string reply_text)> send_reply);

}  // namespace qova::bridge
