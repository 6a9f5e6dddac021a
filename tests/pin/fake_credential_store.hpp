/*
 * Keeps credentials in a map keyed by the exact bytes of the target, so the vault can be tested
 * without a platform store; each operation checks `failure` before it touches `entries`, and tests
 * read or alter both fields directly.
 */
#pragma once

#include <map>
#include <optional>

#include "platform/credential_store.hpp"

namespace qova::pin::fakes {

// An in-memory store whose next operation can be made to fail.
class FakeCredentialStore : public platform::CredentialStore {
public:
    struct Entry {
        std::string user_name;
        std::vector<std::uint8_t> blob;
    };

    platform::CredentialResult<void> write(std::string_view target, std::string_view user_name,
                                           const std::vector<std::uint8_t>& blob) override {
        if (failure) return tl::unexpected(*failure);
        entries[std::string(target)] = {std::string(user_name), blob};
        return {};
    }
    platform::CredentialResult<std::vector<std::uint8_t>> read(std::string_view target) override {
        if (failure) return tl::unexpected(*failure);
        const auto it = entries.find(std::string(target));
        if (it == entries.end()) return tl::unexpected(not_found());
        return it->second.blob;
    }
    platform::CredentialResult<void> remove(std::string_view target) override {
        if (failure) return tl::unexpected(*failure);
        // Removing an absent target is an error here, so a caller that wants a repeated removal to
        // succeed has to accept NotFound itself.
        if (entries.erase(std::string(target)) == 0) return tl::unexpected(not_found());
        return {};
    }

    static platform::CredentialError not_found() {
        return {platform::CredentialFailure::NotFound, std::string(platform::NOT_FOUND_TEXT)};
    }

    std::map<std::string, Entry> entries;
    // Stays in force until the test resets it; meanwhile each operation returns this error and
    // leaves the entries unchanged.
    std::optional<platform::CredentialError> failure;
};

}  // namespace qova::pin::fakes
