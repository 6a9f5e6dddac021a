// Feeds arbitrary page request texts through the page protocol. Decoding never throws;
// a request that decodes is answered with a reply text that parses and carries the same
// id, whatever the answer holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/page_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qova;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto request = bridge::decode_page_request(text);
    if (!request) return 0;
    if (!request->id.is_number() || !request->command.data()) std::abort();
    // The command name goes back as an error text: any bytes the page sent must survive.
    for (const auto& answer : {Result<Json>(request->args), Result<Json>(fail(request->command))}) {
        const Json reply = Json::parse(bridge::encode_page_reply(request->id, answer), nullptr, false);
        if (reply.is_discarded() || reply["id"] != request->id || reply["ok"] != answer.has_value()) std::abort();
    }
    return 0;
}
