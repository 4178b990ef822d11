/*
 * Tests aesGcmEncrypt and aesGcmDecrypt: AES-256-GCM with 12-byte IVs drawn from the random source
 * and 16-byte tags. Results are checked against Wycheproof vectors, through round trips and for IV
 * freshness. Tamper detection is checked on every IV and tag bit and on a sample of ciphertext
 * bits, and key sizes other than 32 bytes are refused. Failures surface as std::runtime_error with
 * fixed messages. Associated data is optional, and empty counts the same as absent.
 */
#include "crypto/aead.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/encoding.h"
#include "crypto/random_testing.h"
#include "crypto/vectors.h"

namespace vorna {
namespace {

using ::testing::ThrowsMessage;

const Bytes kKey(32, 0x42);
const Bytes kHeader = toBytes("VRNH1 and a forty-byte message header....");

TEST(AesGcm, MatchesWycheproof256BitKeys96BitIvs) {
  const auto file = test::loadVectors("wycheproof/aes_gcm_test.json");
  int checked = 0;
  for (const auto& group : file["testGroups"]) {
    // Only groups with the sizes these functions use are checked (256-bit key, 96-bit IV, 128-bit
    // tag); all others are skipped.
    if (group["keySize"] != 256 || group["ivSize"] != 96 || group["tagSize"] != 128) continue;
    for (const auto& t : group["tests"]) {
      const Bytes key = test::hex(t["key"]), iv = test::hex(t["iv"]), aad = test::hex(t["aad"]),
                  msg = test::hex(t["msg"]), ct = test::hex(t["ct"]), tag = test::hex(t["tag"]);
      if (t["result"] == "valid") {
        // Passing the vector's IV as the fourth argument makes encryption reproducible, so the
        // output can be compared byte for byte.
        const GcmOutput out = aesGcmEncrypt(key, msg, aad, iv);
        EXPECT_EQ(out.iv, iv) << test::describe(t);
        EXPECT_EQ(out.ct, ct) << test::describe(t);
        EXPECT_EQ(out.tag, tag) << test::describe(t);
        EXPECT_EQ(aesGcmDecrypt(key, GcmView{iv, ct, tag}, aad), msg) << test::describe(t);
      } else {
        EXPECT_THAT(
            [&] {
              aesGcmDecrypt(key, GcmView{iv, ct, tag}, aad);
            },
            ThrowsMessage<std::runtime_error>("AES-GCM authentication failed"))
            << test::describe(t);
      }
      ++checked;
    }
  }
  // Guards against the size filter silently skipping every group.
  EXPECT_GT(checked, 0);
}

TEST(AesGcm, RoundTripsWithAndWithoutAssociatedData) {
  // Sizes around the 16-byte AES block, plus empty input; the ciphertext always has the
  // plaintext's length.
  for (std::size_t size : {0, 1, 15, 16, 17, 1000}) {
    Bytes plaintext(size, 0xA5);
    const GcmOutput sealed = aesGcmEncrypt(kKey, plaintext, kHeader);
    EXPECT_EQ(sealed.iv.size(), 12u);
    EXPECT_EQ(sealed.ct.size(), size);
    EXPECT_EQ(sealed.tag.size(), 16u);
    EXPECT_EQ(aesGcmDecrypt(kKey, sealed, kHeader), plaintext);

    const GcmOutput bare = aesGcmEncrypt(kKey, plaintext);
    EXPECT_EQ(aesGcmDecrypt(kKey, bare), plaintext);
  }
}

TEST(AesGcm, EmptyAndAbsentAssociatedDataAreTheSame) {
  const GcmOutput sealed = aesGcmEncrypt(kKey, toBytes("hi"), Bytes{});
  EXPECT_EQ(aesGcmDecrypt(kKey, sealed), toBytes("hi"));
  const GcmOutput absent = aesGcmEncrypt(kKey, toBytes("hi"));
  EXPECT_EQ(aesGcmDecrypt(kKey, absent, Bytes{}), toBytes("hi"));
}

TEST(AesGcm, FreshIvForEveryEncryption) {
  const Bytes plaintext = toBytes("same text");
  const GcmOutput a = aesGcmEncrypt(kKey, plaintext);
  const GcmOutput b = aesGcmEncrypt(kKey, plaintext);
  // The same key and text seal differently because each call draws a new IV.
  EXPECT_NE(a.iv, b.iv);
  EXPECT_NE(a.ct, b.ct);
}

TEST(AesGcm, IvComesFromTheRandomSource) {
  // The override makes the random source return n bytes of 0x07, and the IV equals them, so it
  // comes straight from that source.
  ScopedRandomOverride fixed([](std::size_t n) { return Bytes(n, 0x07); });
  EXPECT_EQ(aesGcmEncrypt(kKey, toBytes("x")).iv, Bytes(12, 0x07));
}

TEST(AesGcm, AnyAlterationFailsWithoutPlaintext) {
  const Bytes plaintext = toBytes("attack at dawn, bring snacks");
  const GcmOutput sealed = aesGcmEncrypt(kKey, plaintext, kHeader);
  // Counts as refused only when the exact authentication error is thrown; a successful decrypt or
  // any other error fails the check.
  auto refused = [&](const GcmOutput& altered, std::optional<ByteView> aad, ByteView key) {
    try {
      aesGcmDecrypt(key, altered, aad);
      return false;
    } catch (const std::runtime_error& e) {
      return std::string(e.what()) == "AES-GCM authentication failed";
    }
  };
  for (std::size_t bit = 0; bit < 8 * sealed.iv.size(); ++bit) {
    GcmOutput altered = sealed;
    altered.iv[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
    EXPECT_TRUE(refused(altered, kHeader, kKey)) << "iv bit " << bit;
  }
  // Stepping by 7 samples varied bytes and bit positions; the 28-byte text gives 224 bits, so 32
  // flips are tried.
  for (std::size_t bit = 0; bit < 8 * sealed.ct.size(); bit += 7) {
    GcmOutput altered = sealed;
    altered.ct[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
    EXPECT_TRUE(refused(altered, kHeader, kKey)) << "ct bit " << bit;
  }
  for (std::size_t bit = 0; bit < 8 * sealed.tag.size(); ++bit) {
    GcmOutput altered = sealed;
    altered.tag[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
    EXPECT_TRUE(refused(altered, kHeader, kKey)) << "tag bit " << bit;
  }
  Bytes otherHeader = kHeader;
  otherHeader.back() ^= 1;
  EXPECT_TRUE(refused(sealed, otherHeader, kKey));
  // Sealing with a header and opening without one must fail; the bare case below checks the
  // reverse.
  EXPECT_TRUE(refused(sealed, std::nullopt, kKey));  // associated data on one side only
  EXPECT_TRUE(refused(sealed, kHeader, Bytes(32, 0x43)));
  // A tag one byte short is refused with the same authentication error.
  GcmOutput shortTag = sealed;
  shortTag.tag.pop_back();
  EXPECT_TRUE(refused(shortTag, kHeader, kKey));

  const GcmOutput bare = aesGcmEncrypt(kKey, plaintext);
  EXPECT_TRUE(refused(bare, kHeader, kKey));
}

TEST(AesGcm, RefusesKeysThatAreNot32Bytes) {
  const GcmOutput sealed = aesGcmEncrypt(kKey, toBytes("x"));
  // 16 bytes is refused too, since only 256-bit keys are accepted, on both encrypt and decrypt.
  for (std::size_t size : {0, 16, 31, 33}) {
    const Bytes key(size, 1);
    EXPECT_THAT([&] { aesGcmEncrypt(key, toBytes("x")); },
                ThrowsMessage<std::runtime_error>("AES-256 requires a 32-byte key"))
        << size;
    EXPECT_THAT([&] { aesGcmDecrypt(key, sealed); },
                ThrowsMessage<std::runtime_error>("AES-256 requires a 32-byte key"))
        << size;
  }
}

}  // namespace
}  // namespace vorna
