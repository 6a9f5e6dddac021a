/*
 * Supplies a credential store in which every operation fails with NoAccess. Creating the store
 * still succeeds, so a caller learns of the failure only from its first write, read or remove; the
 * arguments are ignored.
 */
#include "platform/credential_store.hpp"
#include "platform/windows/not_available.hpp"

namespace qova::platform {

namespace {

// Returned as tl::unexpected, the one error converts to both result types, with or without a
// value.
tl::unexpected<CredentialError> unavailable() {
    return tl::unexpected(CredentialError{CredentialFailure::NoAccess,
                                          no_access_text(windows_backend::not_available_text("Credential Manager"))});
}

class UnavailableCredentialStore final : public CredentialStore {
public:
    CredentialResult<void> write(std::string_view, std::string_view, const std::vector<std::uint8_t>&) override {
        return unavailable();
    }
    CredentialResult<std::vector<std::uint8_t>> read(std::string_view) override { return unavailable(); }
    CredentialResult<void> remove(std::string_view) override { return unavailable(); }
};

}  // namespace

std::unique_ptr<CredentialStore> make_credential_store() { return std::make_unique<UnavailableCredentialStore>(); }

}  // namespace qova::platform
