#pragma once

// The proof-key pair of a sign-in (RFC 7636, S256).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qova::auth {

// Where random bytes come from: the operating system's cryptographic generator in the
// program, a fixed sequence in tests.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual void fill(std::span<std::uint8_t> bytes) = 0;
};

// RFC 4648 section 5 alphabet, no padding.
std::string base64url(std::span<const std::uint8_t> bytes);

// `bytes` random bytes as base64url: 32 give the 43-character verifier, 16 the
// 22-character state.
std::string random_token(std::size_t bytes, RandomSource& random);

// RFC 7636 4.2: BASE64URL(SHA256(ASCII(verifier))).
std::string s256_challenge(std::string_view verifier);

}  // namespace qova::auth
