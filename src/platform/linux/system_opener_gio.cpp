#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/system_opener.hpp"

namespace qova::platform {

namespace {

// GIO looks up the default handler for the URL's scheme (x-scheme-handler/...) and
// starts it with the URL as one argument.
class GioOpener final : public SystemOpener {
public:
    Status open(std::string_view url) override {
        const std::string text(url);
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
            std::string reason = error ? error->message : "unknown error";
            if (error) g_error_free(error);
            return fail(reason);
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<SystemOpener> make_system_opener() { return std::make_unique<GioOpener>(); }

}  // namespace qova::platform
