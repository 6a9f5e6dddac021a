// Keys and signatures in minisign's formats, made with libsodium as the minisign tool
// makes them: key id, Ed25519 over the file (legacy "Ed") or over its BLAKE2b-512 hash
// ("ED"), and the global signature over the signature and the trusted comment.

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "minisign_fixture.hpp"

namespace qova::test_support {

namespace {

// The encoded length counts the terminating NUL that sodium_bin2base64 writes, so the last
// character is dropped again.
std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

}  // namespace

// The key id is random and not derived from the key. It goes into the public key and each
// signature, which is how the two are matched.
struct MinisignKeys::State {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
};

MinisignKeys::MinisignKeys(const std::filesystem::path&, const std::string&) : m_state(std::make_unique<State>()) {
    // Must come before the random bytes and the key pair. A second fixture gets 1, "already
    // initialised", so only a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
    randombytes_buf(m_state->key_id.data(), m_state->key_id.size());
    crypto_sign_keypair(m_state->public_key.data(), m_state->secret_key.data());
}

MinisignKeys::~MinisignKeys() { sodium_memzero(m_state->secret_key.data(), m_state->secret_key.size()); }

// 2 + 8 + 32 = 42 bytes, 56 characters in base64. The tag is "Ed" here even for a key whose
// signatures are prehashed.
std::string MinisignKeys::public_key() const {
    std::vector<std::uint8_t> key = {'E', 'd'};
    key.insert(key.end(), m_state->key_id.begin(), m_state->key_id.end());
    key.insert(key.end(), m_state->public_key.begin(), m_state->public_key.end());
    return "untrusted comment: minisign public key\n" + base64(key) + "\n";
}

std::string MinisignKeys::sign(const std::string& content, bool legacy, const std::string& trusted) const {
    std::vector<std::uint8_t> message(content.begin(), content.end());
    if (!legacy) {
        // BYTES_MAX is 64, which makes this the BLAKE2b-512 hash; it replaces the content as the
        // signed message.
        std::vector<std::uint8_t> digest(crypto_generichash_BYTES_MAX);
        crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
        message = std::move(digest);
    }
    // Tag, key id and signature make 2 + 8 + 64 = 74 bytes. The tag tells the verifier whether to
    // hash the file first.
    std::vector<std::uint8_t> signature = {'E', static_cast<std::uint8_t>(legacy ? 'd' : 'D')};
    signature.insert(signature.end(), m_state->key_id.begin(), m_state->key_id.end());
    std::array<std::uint8_t, crypto_sign_BYTES> ed25519{};
    crypto_sign_detached(ed25519.data(), nullptr, message.data(), message.size(), m_state->secret_key.data());
    signature.insert(signature.end(), ed25519.begin(), ed25519.end());

    // Covers the 64 signature bytes without tag and key id, then the comment text without its
    // "trusted comment: " prefix. This binds the comment to this one signature.
    std::vector<std::uint8_t> signed_part(ed25519.begin(), ed25519.end());
    signed_part.insert(signed_part.end(), trusted.begin(), trusted.end());
    std::vector<std::uint8_t> global(crypto_sign_BYTES);
    crypto_sign_detached(global.data(), nullptr, signed_part.data(), signed_part.size(), m_state->secret_key.data());
    return "untrusted comment: signature from minisign secret key\n" + base64(signature) +
           "\ntrusted comment: " + trusted + "\n" + base64(global) + "\n";
}

}  // namespace qova::test_support
