#pragma once

// Minisign signatures (Ed25519; legacy "Ed" over the file, or "ED" over its BLAKE2b-512
// hash), with the trusted comment covered by the global signature.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qova::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// `text` is a minisign public-key file (untrusted comment line, key line), or that
// file's whole content as base64.
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view text);

// `signature` is a .minisig file, or its whole content as base64. Gives the trusted
// comment, which only counts once both signatures have verified.
[[nodiscard]] Result<std::string> verify_signature(const PublicKey& key, std::string_view signature,
                                                   std::span<const std::uint8_t> data);

}  // namespace qova::updater
