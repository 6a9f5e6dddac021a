/*
 * Checks signature verification against freshly made keys: one pair signs the program and the
 * other plays a foreign signer. Genuine signatures must verify and yield their trusted comment, in
 * both modes and in both spellings. Then one part at a time is altered, and the error must name
 * the check that caught it.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "minisign_fixture.hpp"

namespace {

using namespace qova;
using namespace qova::updater;

// Only a view: the string must outlive the span.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string base64_of(const std::string& s) {
    std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

class Minisign : public ::testing::Test {
protected:
    // Declared before the key pairs, which may keep their files in it, and so destroyed after
    // them.
    test_support::TempDir temp;
    test_support::MinisignKeys maker{temp.path(), "maker"};
    test_support::MinisignKeys stranger{temp.path(), "stranger"};
    const std::string program = std::string("#!/bin/sh\necho new\n") + std::string(5000, 'x');
};

TEST_F(Minisign, BothSignatureModesVerifyAsFilesOrAsBase64) {
    const auto key = parse_public_key(maker.public_key());
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_TRUE(parse_public_key(base64_of(maker.public_key())).has_value());
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const auto signature = maker.sign(program, legacy);
        // Success returns the trusted comment, here the default text of sign().
        EXPECT_EQ(verify_signature(*key, signature, bytes(program)), "qova test release");
        EXPECT_EQ(verify_signature(*key, base64_of(signature), bytes(program)), "qova test release");
    }
}

TEST_F(Minisign, TamperingAndOtherKeysAreRefused) {
    const auto key = *parse_public_key(maker.public_key());
    const auto signature = maker.sign(program);

    std::string flipped = program;
    // One changed bit is enough; the signature itself stays genuine.
    flipped[100] ^= 1;
    EXPECT_EQ(verify_signature(key, signature, bytes(flipped)).error(), "signature verification failed");

    EXPECT_EQ(verify_signature(key, stranger.sign(program), bytes(program)).error(),
              "the signature was made with another key");

    std::string comment_changed = signature;
    const auto at = comment_changed.find("qova test release");
    // The file's signature still holds, since only the global signature covers the comment; hence
    // the different error.
    comment_changed[at] = 'Q';
    EXPECT_EQ(verify_signature(key, comment_changed, bytes(program)).error(), "trusted comment verification failed");

    EXPECT_FALSE(verify_signature(key, "not a signature", bytes(program)).has_value());
    EXPECT_FALSE(parse_public_key("untrusted comment: x\nAAAA").has_value());
}

}  // namespace
