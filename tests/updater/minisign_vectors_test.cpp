// Signatures the real minisign tool made once (tests/updater/vectors), checked by every
// edition, including those whose test run cannot start the tool.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "updater/minisign.hpp"

namespace {

using namespace qova::updater;

// Reads in binary so that no byte is translated on the way in. A file that cannot be opened yields
// an empty string, not an error, which is why the test asserts that each signature is non-empty.
std::string vector_file(const std::string& name) {
    std::ifstream in(std::string(QOVA_MINISIGN_VECTORS) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the vectors sign: the same program the tool-driven tests sign.
std::string signed_program() { return std::string("#!/bin/sh\necho new\n") + std::string(5000, 'x'); }

// The span borrows the string's storage, so the string must outlive every use of it.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(MinisignVectors, TheToolsSignaturesVerifyAndEveryAlterationIsRefused) {
    const auto key = parse_public_key(vector_file("maker.pub"));
    ASSERT_TRUE(key.has_value()) << key.error();
    const std::string program = signed_program();
    std::string flipped = program;
    // The first 19 bytes are the script, so index 100 falls among the x's: 0x78 becomes 0x79, a y,
    // and the length stays the same.
    flipped[100] ^= 1;
    std::string comment_changed = vector_file("prehashed.minisig");
    // Only the case of one letter in the trusted comment changes. The content's own signature
    // still matches, so the refusal has to come from the check of the comment.
    comment_changed[comment_changed.find("qova test release")] = 'Q';

    const struct {
        const char* what;
        std::string signature;
        // Refers to the program or flipped string above; both outlive the table.
        const std::string& content;
        const char* error;  // null: verifies
    } cases[] = {
        {"prehashed", vector_file("prehashed.minisig"), program, nullptr},
        {"legacy", vector_file("legacy.minisig"), program, nullptr},
        {"prehashed, content changed", vector_file("prehashed.minisig"), flipped, "signature verification failed"},
        {"legacy, content changed", vector_file("legacy.minisig"), flipped, "signature verification failed"},
        {"another key", vector_file("stranger.minisig"), program, "the signature was made with another key"},
        {"trusted comment changed", comment_changed, program, "trusted comment verification failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.signature.empty());
        const auto verified = verify_signature(*key, c.signature, bytes(c.content));
        if (c.error == nullptr) {
            EXPECT_TRUE(verified.has_value()) << verified.error();
        } else {
            // error() may be read only from a failed result, so a wrongly accepted signature must
            // stop the test here.
            ASSERT_FALSE(verified.has_value());
            EXPECT_EQ(verified.error(), c.error);
        }
    }
}

}  // namespace
