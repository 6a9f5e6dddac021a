// Feeds arbitrary command names, caller facts and JSON arguments through the command
// surface. Every request must be answered exactly once, and no handler may run for a
// caller outside the grant.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>

#include "bridge/command_surface.hpp"
#include "bridge/command_table.hpp"

namespace {

using namespace qova;
using namespace qova::bridge;

class OnceReply : public Reply {
public:
    void send(Result<Json>) override {
        // The exchange returns the earlier value, so a second answer aborts even if two threads
        // send at once.
        if (m_sent.exchange(true)) std::abort();
        m_done.set_value();
    }
    std::future<void> done() { return m_done.get_future(); }

private:
    std::atomic<bool> m_sent = false;
    std::promise<void> m_done;
};

std::atomic<bool> g_ran = false;

// Built on the first call and reused for every input. The surface is never deleted. Each command
// in the table gets a stub that only records that it ran, so no real command is carried out.
CommandSurface& surface() {
    static Runtime runtime(2, 2);
    static CommandSurface* instance = [] {
        PermissionAuthority authority;
        if (!authority.add(grant_remote_commands(*url::parse("https://qovashop.id")))) std::abort();
        auto* s = new CommandSurface(runtime, std::move(authority));
        for (const auto& command : command_table()) {
            s->register_handler(command.name, [](const CommandCall&) -> Result<Json> {
                g_ran = true;
                return nullptr;
            });
        }
        return s;
    }();
    return *instance;
}

// Cuts the first line off the text and returns it as a view into the same bytes. Without a newline
// the whole rest is returned and the text becomes empty, so a short input gives empty fields.
std::string_view next_line(std::string_view& text) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto name = next_line(text);
    const auto origin = next_line(text);
    const auto flags = next_line(text);
    const bool local_page = flags.find('L') != std::string_view::npos;
    // Any flags without an M serve as the window name themselves: "L" is a local page in a window
    // called "L".
    const std::string window = flags.find('M') != std::string_view::npos ? "main" : std::string(flags);
    Json args = Json::parse(text, nullptr, false);
    // Malformed JSON becomes an empty object, so the name and caller are still tried.
    if (args.is_discarded()) args = Json::object();

    g_ran = false;
    auto reply = std::make_shared<OnceReply>();
    auto done = reply->done();
    surface().handle({std::string(name), std::move(args), Caller{window, local_page, std::string(origin)}, reply});
    // Has no time limit, so a request that is never answered shows as a hang.
    done.wait();

    if (g_ran) {
        const auto parsed = url::parse(origin);
        const bool production = parsed && parsed->origin() == url::parse("https://qovashop.id")->origin();
        // Checks one direction only: a handler that ran must have had a permitted caller and a
        // known command, while a refusal is accepted whatever its reason.
        if (window != "main" || !(local_page || production) || !find_command(name)) std::abort();
    }
    return 0;
}
