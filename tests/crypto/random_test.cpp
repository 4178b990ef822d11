/*
 * Tests randomBytes and the override hook used to make randomness testable. ScopedRandomOverride
 * replaces the byte source while it lives and restores the previous one when it goes, so overrides
 * nest. randomBytes asks its source for slices of at most 65536 bytes and rejects short answers.
 * The file also checks that a seeded source makes key generation repeatable, and that randomUuid
 * has the version-4 layout.
 */
#include "crypto/random.h"

#include <gtest/gtest.h>

#include <set>

#include "crypto/ed25519.h"
#include "crypto/random_testing.h"
#include "crypto/vectors.h"
#include "crypto/x25519.h"

namespace vorna {
namespace {

TEST(RandomBytes, GivesTheCountAskedFor) {
  EXPECT_TRUE(randomBytes(0).empty());
  EXPECT_EQ(randomBytes(100000).size(), 100000u);
  // Two independent 32-byte draws being equal is practically impossible, so any equality points to
  // a broken source.
  EXPECT_NE(randomBytes(32), randomBytes(32));
}

TEST(RandomBytes, DrawsInSlicesOfAtMost65536) {
  std::vector<std::size_t> draws;
  // The recorder logs each requested size and fills that slice with the draw's number, so the
  // output shows which draw produced each byte.
  ScopedRandomOverride recorder([&](std::size_t n) {
    draws.push_back(n);
    return Bytes(n, static_cast<std::uint8_t>(draws.size()));
  });
  const Bytes bytes = randomBytes(65537);
  // 65537 bytes come from one full 65536-byte slice followed by a 1-byte slice.
  EXPECT_EQ(draws, (std::vector<std::size_t>{65536, 1}));
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[65535], 1);
  EXPECT_EQ(bytes[65536], 2);  // front to back

  draws.clear();
  EXPECT_TRUE(randomBytes(0).empty());
  // A zero-byte request never calls the source.
  EXPECT_TRUE(draws.empty());
}

TEST(RandomBytes, OverrideIsScopedAndNests) {
  {
    ScopedRandomOverride outer([](std::size_t n) { return Bytes(n, 1); });
    {
      ScopedRandomOverride inner([](std::size_t n) { return Bytes(n, 2); });
      // The innermost live override wins. Once it is destroyed, the outer one applies again.
      EXPECT_EQ(randomBytes(3), Bytes(3, 2));
    }
    EXPECT_EQ(randomBytes(3), Bytes(3, 1));
  }
  // With both overrides gone, the default source is back.
  EXPECT_NE(randomBytes(32), Bytes(32, 1));
}

TEST(RandomBytes, ShortAnswerFromASourceIsAnError) {
  ScopedRandomOverride broken([](std::size_t n) { return Bytes(n / 2); });
  // A source that returns fewer bytes than asked makes randomBytes throw rather than return a
  // short result.
  EXPECT_THROW(randomBytes(8), std::runtime_error);
}

TEST(RandomBytes, DeterministicSourceMakesKeysReproducible) {
  auto keysFromSeed = [](std::uint64_t seed) {
    // Both key generators draw from randomBytes, so the same seed gives the same keys and a
    // different seed gives different ones.
    ScopedRandomOverride source(deterministicRandomSource(seed));
    return std::make_pair(generateIdentityKeyPair().publicKey, generateX25519KeyPair().publicKey);
  };
  EXPECT_EQ(keysFromSeed(1), keysFromSeed(1));
  EXPECT_NE(keysFromSeed(1), keysFromSeed(2));
}

TEST(RandomUuid, IsVersion4InLowerCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string uuid = randomUuid();
    // Every 'f' position may be any lower-case hex digit. The '4' is the fixed version digit.
    EXPECT_TRUE(test::matchesShape(uuid, "ffffffff-ffff-4fff-ffff-ffffffffffff")) << uuid;
    // Position 19 holds the variant digit, which must be one of 8, 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(uuid[19]), std::string_view::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);

  ScopedRandomOverride ones([](std::size_t n) { return Bytes(n, 0xFF); });
  // With all-0xFF input, the version nibble is forced to 4 and the variant bits turn the 0xFF at
  // that position into 0xBF, shown by the "b".
  EXPECT_EQ(randomUuid(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

}  // namespace
}  // namespace vorna
