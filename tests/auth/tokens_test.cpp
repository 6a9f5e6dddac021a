/*
 * Checks the PKCE helpers against the worked example in RFC 7636 and against the length and
 * alphabet rules of unpadded base64url.
 */
#include "auth/tokens.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qova::auth;

TEST(Tokens, ChallengeFollowsRfc7636AppendixB) {
    EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The appendix's octets are the verifier's 32 random bytes.
    const std::uint8_t octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                                   22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
    EXPECT_EQ(base64url(octets), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
}

// Every byte value once, so that every character of the alphabet can turn up.
class SweepingRandom final : public RandomSource {
public:
    void fill(std::span<std::uint8_t> bytes) override {
        for (auto& byte : bytes) byte = m_next++;
    }

private:
    // Carries on between calls. The first four tokens use 51 bytes, so the 255-byte one starts at
    // 51 and wraps past 255 to 0.
    std::uint8_t m_next = 0;
};

TEST(Tokens, LengthsAndAlphabet) {
    SweepingRandom random;
    // Each character holds 6 bits, rounded up: 32 bytes are 256 bits and need 43 characters, while
    // 255 bytes divide evenly into 340.
    for (auto [bytes, length] :
         {std::pair{32u, 43u}, std::pair{16u, 22u}, std::pair{1u, 2u}, std::pair{2u, 3u}, std::pair{255u, 340u}}) {
        const auto token = random_token(bytes, random);
        EXPECT_EQ(token.size(), length);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    EXPECT_EQ(s256_challenge(random_token(32, random)).size(), 43u);
}

}  // namespace
