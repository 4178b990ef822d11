/*
 * Checks the SHA-256 implementation once per block engine: each parameterised test skips when this
 * processor lacks the engine, and otherwise holds a ScopedSha256Engine for the engine while it
 * runs. Digests from the incremental Sha256 hasher and the sha256 function are compared against
 * the NIST examples and OpenSSL's one-shot SHA256. The tests cover block-boundary padding,
 * arbitrary splits, digests taken mid-stream and a long input.
 */
#include "crypto/sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <optional>
#include <string>

#include "crypto/encoding.h"
#include "crypto/sha256_testing.h"
#include "crypto/vectors.h"

namespace vorna {
namespace {

// Every test runs once per block function this processor can run.
class Sha256Test : public ::testing::TestWithParam<Sha256Engine> {
 protected:
  // The skip happens before the engine is set, so an unsupported engine never gets installed.
  void SetUp() override {
    if (!sha256EngineAvailable(GetParam())) GTEST_SKIP() << "engine not available here";
    engine_.emplace(GetParam());
  }

 private:
  // Held in an optional so it is only built after the availability check. It lasts as long as the
  // fixture.
  std::optional<ScopedSha256Engine> engine_;
};

// A reference digest from OpenSSL, independent of our code.
std::string referenceHex(ByteView data) {
  std::uint8_t out[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), out);
  return hexEncode(ByteView(out, sizeof out));
}

Bytes patterned(std::size_t size) {
  Bytes bytes(size);
  // Adding i >> 8 keeps the pattern from repeating every 256 bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  return bytes;
}

TEST_P(Sha256Test, MatchesNistExamples) {
  const auto file = test::loadVectors("rfc/nist_sha256.json");
  for (const auto& v : file["vectors"]) {
    std::string message;
    // Long examples are stored as a string plus a repeat count and are rebuilt here.
    if (v.contains("message_repeat_ascii")) {
      for (int i = 0; i < v["message_repeat_count"].get<int>(); ++i) {
        message += v["message_repeat_ascii"].get<std::string>();
      }
    } else {
      message = v["message_ascii"].get<std::string>();
    }
    // The vector's bit count cross-checks the rebuilt message before hashing.
    ASSERT_EQ(message.size() * 8, v["bits"].get<std::size_t>());
    EXPECT_EQ(Sha256().update(asBytes(message)).hexDigest(), v["digest"]) << v["name"];
  }
}

TEST_P(Sha256Test, PadsEachLengthAroundTheBlockBoundaries) {
  // 55 bytes pad into one block, 56 to 63 into two.
  for (std::size_t size : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
    const Bytes data = patterned(size);
    EXPECT_EQ(Sha256().update(data).hexDigest(), referenceHex(data)) << size;
  }
}

TEST_P(Sha256Test, AnySplitGivesTheSameDigest) {
  const Bytes data = patterned(777);
  const std::string expected = referenceHex(data);
  for (std::size_t piece : {1, 3, 63, 64, 65, 200}) {
    Sha256 hasher;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      // The last piece is cut to what remains. With pieces of 200, the 777 bytes go in as 200,
      // 200, 200 and 177.
      hasher.update(ByteView(data).subspan(at, std::min(piece, data.size() - at)));
      hasher.update({});  // empty updates change nothing
    }
    EXPECT_EQ(hasher.hexDigest(), expected) << piece;
  }
  // Uneven pieces that leave the buffer partly full between whole blocks.
  Sha256 uneven;
  // Pieces of 10, 300 and 467 bytes leave the buffer partly full as the input crosses block
  // boundaries.
  uneven.update(ByteView(data).first(10))
      .update(ByteView(data).subspan(10, 300))
      .update(ByteView(data).subspan(310));
  EXPECT_EQ(uneven.hexDigest(), expected);
}

TEST_P(Sha256Test, DigestLeavesTheHasherUntouched) {
  Sha256 hasher;
  hasher.update(asBytes("ab"));
  const Bytes first = hasher.digest();
  // digest must not finalise the running state: calling it again gives the same value, and later
  // updates continue from "ab" to "abc".
  EXPECT_EQ(hasher.digest(), first);
  EXPECT_EQ(hexEncode(first), referenceHex(asBytes("ab")));
  hasher.update(asBytes("c"));
  EXPECT_EQ(hasher.hexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Also when the digest is taken with a buffer that pads into two blocks.
  const Bytes data = patterned(300);
  Sha256 twoBlock;
  // 60 buffered bytes exceed 55, so taking the digest here needs a second padding block, and the
  // hasher must still continue correctly afterwards.
  twoBlock.update(ByteView(data).first(60));
  twoBlock.digest();
  twoBlock.update(ByteView(data).subspan(60));
  EXPECT_EQ(twoBlock.hexDigest(), referenceHex(data));
}

TEST_P(Sha256Test, LongInputMatchesTheReference) {
  // 3 MiB plus 17 bytes runs through many whole blocks and ends with a partial one.
  const Bytes data = patterned(3 * 1024 * 1024 + 17);
  EXPECT_EQ(sha256(data), hexDecode(referenceHex(data)));
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha256Test,
                         ::testing::Values(Sha256Engine::portable, Sha256Engine::shaExtensions),
                         [](const auto& param) {
                           // Readable names for the two engine instantiations.
                           return param.param == Sha256Engine::portable ? "portable"
                                                                        : "shaExtensions";
                         });

}  // namespace
}  // namespace vorna
