/*
 * Supplies a self-installer that installs nothing: install fails at InstallStep::Replace without
 * reading the bytes, and the factory's arguments go unused.
 */
#include "platform/updater_io.hpp"
#include "platform/windows/not_available.hpp"

namespace qova::platform {

namespace {

class UnavailableInstaller final : public SelfInstaller {
public:
    tl::expected<void, InstallError> install(std::span<const std::uint8_t>) override {
        return tl::unexpected(InstallError{InstallStep::Replace, windows_backend::not_available_text("the installer")});
    }
    // Simply returns to the caller: install never succeeds here, so no new program waits to be
    // started.
    void restart() override {}
};

}  // namespace

std::unique_ptr<SelfInstaller> make_self_installer(std::string, std::vector<std::string>, StepAside,
                                                   std::function<void()>) {
    return std::make_unique<UnavailableInstaller>();
}

}  // namespace qova::platform
