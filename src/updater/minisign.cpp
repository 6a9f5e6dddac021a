/*
 * Turns minisign key and signature texts into raw bytes and checks downloaded data against them
 * with libsodium. Both entry points take the same path: undo an optional base64 wrapping, split
 * into lines, check the line prefixes, then decode each payload and check its exact size before
 * reading fields at fixed offsets. The parsed key feeds verification, whose returned comment lets
 * the caller tell which release was signed.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace qova::updater {

namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment:";
// The space belongs to the prefix: its length is cut off the line, and what remains must be
// exactly the bytes the global signature covers.
constexpr std::string_view TRUSTED = "trusted comment: ";

Result<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Room for the largest result, with spare for a partial group: 56 characters give 56 / 4 * 3 +
    // 3 = 45 bytes, of which a public key fills 42.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium can stop at a foreign character and still report success, so
    // the end must also be compared with the end of the text.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return fail("invalid base64");
    }
    bytes.resize(length);
    return bytes;
}

// The views point into `text`, so callers keep the unwrapped file in a local. Blank lines inside
// are kept, but a final newline adds none: "a\nb\n" gives two lines.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

// A file given as base64 of the whole file is unwrapped; a file as it is stays.
std::string unwrap(std::string_view text) {
    // A newline anywhere marks plain text, so wrapped base64 must be a single line with no newline
    // after it.
    if (text.find('\n') != std::string_view::npos || text.rfind(UNTRUSTED, 0) == 0) return std::string(text);
    auto decoded = from_base64(text);
    if (!decoded) return std::string(text);
    return std::string(decoded->begin(), decoded->end());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
    if (sodium_init() < 0) return fail("libsodium unavailable");
    const std::string file = unwrap(text);
    const auto file_lines = lines(file);
    if (file_lines.size() < 2 || file_lines[0].rfind(UNTRUSTED, 0) != 0) return fail("invalid minisign public key");
    auto bytes = from_base64(file_lines[1]);
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, hence the
    // offsets 2 and 10 below.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return fail("invalid minisign public key");
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Result<std::string> verify_signature(const PublicKey& key, std::string_view signature,
                                     std::span<const std::uint8_t> data) {
    if (sodium_init() < 0) return fail("libsodium unavailable");
    const std::string file = unwrap(signature);
    const auto file_lines = lines(file);
    if (file_lines.size() < 4 || file_lines[0].rfind(UNTRUSTED, 0) != 0 || file_lines[2].rfind(TRUSTED, 0) != 0) {
        return fail("invalid minisign signature");
    }
    auto sig = from_base64(file_lines[1]);
    auto global = from_base64(file_lines[3]);
    // The first payload is 2 algorithm bytes, 8 of key id and a 64-byte signature; the global one
    // is a bare 64-byte signature.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail("invalid minisign signature");
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy) return fail("unsupported signature algorithm");
    // The id only gives a wrong key its own message; the proof is the signature check that
    // follows.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
        return fail("the signature was made with another key");
    }
    const std::uint8_t* ed25519 = sig->data() + 10;
    bool valid = false;
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        valid = crypto_sign_verify_detached(ed25519, digest.data(), digest.size(), key.key.data()) == 0;
    } else {
        valid = crypto_sign_verify_detached(ed25519, data.data(), data.size(), key.key.data()) == 0;
    }
    if (!valid) return fail("signature verification failed");

    // The trusted comment is covered by the global signature over signature || comment.
    const std::string_view comment = file_lines[2].substr(TRUSTED.size());
    // Including the file's signature ties the comment to this very file: a comment signed for
    // another release does not verify here.
    std::vector<std::uint8_t> signed_part(ed25519, ed25519 + 64);
    signed_part.insert(signed_part.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), key.key.data()) != 0) {
        return fail("trusted comment verification failed");
    }
    return std::string(comment);
}

}  // namespace qova::updater
