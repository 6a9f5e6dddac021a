/*
 * Turns random bytes and SHA-256 digests into URL-safe text with libsodium, for the verifier,
 * state and challenge of a sign-in.
 */
#include "auth/tokens.hpp"

#include <sodium.h>

#include <vector>

namespace qova::auth {

std::string base64url(std::span<const std::uint8_t> bytes) {
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The macro's length includes the terminating NUL: 32 bytes need 44 here and leave 43
    // characters after the resize.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::string random_token(std::size_t bytes, RandomSource& random) {
    std::vector<std::uint8_t> buffer(bytes);
    random.fill(buffer);
    auto token = base64url(buffer);
    // sodium_memzero is not optimised away, unlike a plain memset on a buffer about to be freed.
    sodium_memzero(buffer.data(), buffer.size());
    return token;
}

std::string s256_challenge(std::string_view verifier) {
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    return base64url(digest);
}

}  // namespace qova::auth
