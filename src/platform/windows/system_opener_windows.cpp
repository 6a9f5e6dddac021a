/*
 * Supplies a link opener that opens nothing: each call ignores the URL and returns a not-available
 * failure that names ShellExecuteExW.
 */
#include "platform/system_opener.hpp"
#include "platform/windows/not_available.hpp"

namespace qova::platform {

namespace {

class UnavailableOpener final : public SystemOpener {
public:
    Status open(std::string_view) override { return windows_backend::not_available("ShellExecuteExW"); }
};

}  // namespace

std::unique_ptr<SystemOpener> make_system_opener() { return std::make_unique<UnavailableOpener>(); }

}  // namespace qova::platform
