#pragma once

// The operating system's credential store, as the PIN vault needs it: one secret blob
// per target name, with the user name beside it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qova::platform {

enum class CredentialFailure {
    NotFound,
    NoAccess,  // the store cannot be reached, or stayed locked when asked to unlock
    Other,
};

struct CredentialError {
    CredentialFailure kind;
    std::string text;  // the full text, ready for the cashier's message
};

template <class T>
using CredentialResult = tl::expected<T, CredentialError>;

// Each operation may first ask the user to unlock the store and wait for the answer,
// so none of them runs on the UI thread.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    [[nodiscard]] virtual CredentialResult<void> write(std::string_view target, std::string_view user_name,
                                                       const std::vector<std::uint8_t>& blob) = 0;
    [[nodiscard]] virtual CredentialResult<std::vector<std::uint8_t>> read(std::string_view target) = 0;
    [[nodiscard]] virtual CredentialResult<void> remove(std::string_view target) = 0;
};

std::unique_ptr<CredentialStore> make_credential_store();

// The texts every backend uses for its failures.
inline constexpr std::string_view NOT_FOUND_TEXT = "No matching entry found in secure storage";
inline std::string no_access_text(std::string_view detail) {
    return "Couldn't access platform secure storage: " + std::string(detail);
}
inline std::string other_failure_text(std::string_view detail) {
    return "Platform secure storage failure: " + std::string(detail);
}

}  // namespace qova::platform
