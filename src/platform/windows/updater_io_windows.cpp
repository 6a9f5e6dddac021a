#include "platform/updater_io.hpp"
#include "platform/windows/not_available.hpp"

namespace qova::platform {

namespace {

using windows_backend::not_available;

class UnavailableHttpClient final : public HttpClient {
public:
    Result<std::vector<std::uint8_t>> get(std::string_view) override { return not_available("WinHTTP"); }
};

// Without dialogs nobody can answer.
class UnavailableDialogs final : public MessageDialogs {
public:
    DialogAnswer ask(const std::string&, const std::string&, const std::string&,
                     const std::optional<std::string>&) override {
        return DialogAnswer::NoAnswer;
    }
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client(long, std::string) { return std::make_unique<UnavailableHttpClient>(); }

std::unique_ptr<MessageDialogs> make_message_dialogs(Gui&, std::string) {
    return std::make_unique<UnavailableDialogs>();
}

}  // namespace qova::platform
