/*
 * Tests prekey handling. A signed prekey must verify only under its own identity key and exact
 * bytes, and carries a millisecond UTC timestamp. One-time prekeys come in batches indexed from a
 * start value within 32 bits. The file also checks the spaced hex identity fingerprint and
 * decodeKey. The fixture gives each test a freshly generated identity key pair.
 */
#include "crypto/prekeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/ed25519.h"
#include "crypto/fingerprint.h"
#include "crypto/random_testing.h"
#include "crypto/vectors.h"
#include "crypto/x25519.h"

namespace vorna {
namespace {

class PrekeysTest : public ::testing::Test {
 protected:
  KeyPair identity = generateIdentityKeyPair();
};

TEST_F(PrekeysTest, SignedPrekeyVerifiesOnlyAgainstItsIdentity) {
  // The index is stored as passed, and the public key must be the X25519 public key of the
  // prekey's own secret.
  const SignedPrekey prekey = createSignedPrekey(identity.secretKey, 3);
  EXPECT_EQ(prekey.index, 3u);
  EXPECT_EQ(prekey.publicKey, x25519PublicKey(prekey.secretKey));
  EXPECT_EQ(prekey.signature.size(), 64u);
  EXPECT_TRUE(verifySignedPrekey(prekey.publicKey, prekey.signature, identity.publicKey));

  // A signature checked against some other identity must fail.
  EXPECT_FALSE(
      verifySignedPrekey(prekey.publicKey, prekey.signature, generateIdentityKeyPair().publicKey));
  // Flips each of the 256 bits of the 32-byte public key in turn. Every single-bit change must
  // break verification.
  for (std::size_t bit = 0; bit < 256; ++bit) {
    Bytes flipped = prekey.publicKey;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
    EXPECT_FALSE(verifySignedPrekey(flipped, prekey.signature, identity.publicKey)) << bit;
  }
  Bytes shorter(prekey.signature.begin(), prekey.signature.end() - 1);
  Bytes longer = prekey.signature;
  longer.push_back(0);
  // A signature one byte short or one byte long is refused.
  EXPECT_FALSE(verifySignedPrekey(prekey.publicKey, shorter, identity.publicKey));
  EXPECT_FALSE(verifySignedPrekey(prekey.publicKey, longer, identity.publicKey));
}

TEST_F(PrekeysTest, SignedPrekeyIsStampedWithTheGivenTime) {
  using namespace std::chrono;
  const auto when =
      sys_days(year(2025) / January / 31) + hours(9) + minutes(5) + seconds(7) + milliseconds(42);
  // Fields are zero-padded, milliseconds come after a '.', and the string ends with 'Z'.
  EXPECT_EQ(createSignedPrekey(identity.secretKey, 0, when).createdAt, "2025-01-31T09:05:07.042Z");

  // The overload without an explicit time is checked only for its format.
  EXPECT_TRUE(test::matchesShape(createSignedPrekey(identity.secretKey, 0).createdAt,
                                 "9999-99-99T99:99:99.999Z"));
}

TEST(IsoTimestamp, PadsEveryField) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point time;
    const char* text;
  };
  const Case cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {sys_days(year(2024) / February / 29) + hours(23) + minutes(59) + seconds(59) +
           milliseconds(999),
       "2024-02-29T23:59:59.999Z"},
      {sys_days(year(2031) / December / 1) + milliseconds(1), "2031-12-01T00:00:00.001Z"},
      // Sub-millisecond parts are cut, not rounded up into the next second.
      {sys_days(year(2025) / June / 30) + seconds(1) - microseconds(1), "2025-06-30T00:00:00.999Z"},
  };
  for (const Case& c : cases) {
    // The sums above mix day, second, millisecond and microsecond precisions, so they are
    // converted to the clock's own duration type before formatting.
    EXPECT_EQ(isoTimestamp(time_point_cast<system_clock::duration>(c.time)), c.text);
  }
}

TEST(OneTimePrekeys, BatchesCountFromTheStartIndex) {
  // Arguments are the count and then the first index, so a count of 0 gives an empty batch.
  EXPECT_TRUE(generateOneTimePrekeys(0, 5).empty());
  const auto batch = generateOneTimePrekeys(40, 80);
  ASSERT_EQ(batch.size(), 40u);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // Indices run consecutively from the start: 80 to 119 for this batch of 40.
    EXPECT_EQ(batch[i].index, 80 + i);
    EXPECT_EQ(batch[i].publicKey, x25519PublicKey(batch[i].secretKey));
  }
  EXPECT_NE(batch[0].publicKey, batch[1].publicKey);
}

TEST(OneTimePrekeys, RefusesIndicesBeyond32Bits) {
  // A batch of one starting at 2^32 - 1 is allowed. A batch of two would need index 2^32, so it
  // throws.
  EXPECT_EQ(generateOneTimePrekeys(1, 4294967295u).at(0).index, 4294967295u);
  EXPECT_THROW(generateOneTimePrekeys(2, 4294967295u), std::runtime_error);
}

TEST(Fingerprint, GroupsOfEightHexDigits) {
  Bytes key(32);
  // Bytes are i * 17 mod 256. For example, i = 16 gives 272 mod 256 = 0x10, which is where the
  // fifth group starts.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 17);
  const std::string fingerprint = identityFingerprint(key);
  EXPECT_EQ(fingerprint,
            "00112233  44556677  8899aabb  ccddeeff  10213243  54657687  98a9bacb  dcedfe0f");
  // 8 groups of 8 hex digits plus 7 gaps of two spaces gives 64 + 14 = 78 characters.
  ASSERT_EQ(fingerprint.size(), 78u);
  for (std::size_t position = 1; position <= 78; ++position) {
    // Counting positions from 1, the 9th and 10th of every ten are the two spaces, for example 9,
    // 10, 19 and 20.
    const bool blank = position % 10 == 9 || position % 10 == 0;
    EXPECT_EQ(fingerprint[position - 1] == ' ', blank) << position;
  }
}

TEST(DecodeKey, IsBase64UrlWithoutALengthCheck) {
  // Results of 3 and 1 bytes are both accepted, so no key length is enforced. '+' is refused, as
  // in the URL-safe decoder.
  EXPECT_EQ(decodeKey("AAEC"), (Bytes{0, 1, 2}));
  EXPECT_EQ(decodeKey("_w=="), Bytes{0xFF});
  EXPECT_THROW(decodeKey("a+b"), std::runtime_error);
}

}  // namespace
}  // namespace vorna
