/*
 * Tests X25519 key agreement and the conversion of Ed25519 keys into X25519 keys. Shared secrets
 * and public keys are checked against the RFC and Wycheproof vector files, including the iterated
 * chain. Small-order or malformed peer values and keys of the wrong length must be refused, all
 * with the single kRefused message. Conversions must agree in both directions, and must reject
 * points that do not decode strictly.
 */
#include "crypto/x25519.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/ed25519.h"
#include "crypto/encoding.h"
#include "crypto/random.h"
#include "crypto/random_testing.h"
#include "crypto/vectors.h"

namespace vorna {
namespace {

using ::testing::ThrowsMessage;

// The message every refusal of x25519SharedSecret is expected to carry.
constexpr const char* kRefused = "invalid private or public key received";

// An empty view also counts as all zero.
bool allZero(ByteView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(X25519, MatchesRfc7748) {
  const auto file = test::loadVectors("rfc/rfc7748_x25519.json");
  for (const auto& v : file["scalar_mult"]["vectors"]) {
    EXPECT_EQ(x25519SharedSecret(test::hex(v["scalar"]), test::hex(v["u"])).copyOut(),
              test::hex(v["output"]))
        << v["name"];
  }

  const auto& dh = file["diffie_hellman"];
  const Bytes alice = test::hex(dh["alice_private"]), bob = test::hex(dh["bob_private"]);
  EXPECT_EQ(x25519PublicKey(alice), test::hex(dh["alice_public"]));
  EXPECT_EQ(x25519PublicKey(bob), test::hex(dh["bob_public"]));
  EXPECT_EQ(x25519SharedSecret(alice, test::hex(dh["bob_public"])).copyOut(),
            test::hex(dh["shared_secret"]));
  EXPECT_EQ(x25519SharedSecret(bob, test::hex(dh["alice_public"])).copyOut(),
            test::hex(dh["shared_secret"]));
}

TEST(X25519, MatchesRfc7748Iterations) {
  const auto file = test::loadVectors("rfc/rfc7748_x25519.json");
  const auto& iterated = file["iterated"];
  Bytes k = test::hex(iterated["start"]);
  Bytes u = k;
  int done = 0;
  for (const auto& result : iterated["results"]) {
    const int target = result["iterations"];
    // A skipped entry leaves k, u and done unchanged, so the next entry resumes from the last
    // round computed.
    if (result.value("slow", false)) continue;  // a million rounds: too slow for every run
    for (; done < target; ++done) {
      // Each round computes X25519(k, u), then u takes the old k and k takes the result.
      Bytes next = x25519SharedSecret(k, u).copyOut();
      u = std::move(k);
      k = std::move(next);
    }
    EXPECT_EQ(hexEncode(k), result["k"]) << target << " iterations";
  }
}

TEST(X25519, MatchesWycheproofRefusingExactlyTheZeroResults) {
  // Valid cases must agree. 'Acceptable' cases (twist points, non-canonical
  // u, small-order points) are decided by our rule: every refused u gives an
  // all-zero result with a clamped scalar, so a case is refused exactly when
  // its expected shared secret is zero, and otherwise must agree.
  const auto file = test::loadVectors("wycheproof/x25519_test.json");
  int refused = 0;
  for (const auto& group : file["testGroups"]) {
    for (const auto& t : group["tests"]) {
      const Bytes secret = test::hex(t["private"]), peer = test::hex(t["public"]),
                  shared = test::hex(t["shared"]);
      ASSERT_NE(t["result"], "invalid") << test::describe(t);
      // A zero expected secret is the signal to expect refusal. Any other expected secret must
      // match exactly.
      if (allZero(shared)) {
        EXPECT_THAT([&] { x25519SharedSecret(secret, peer); },
                    ThrowsMessage<std::runtime_error>(kRefused))
            << test::describe(t);
        ++refused;
      } else {
        EXPECT_EQ(x25519SharedSecret(secret, peer).copyOut(), shared) << test::describe(t);
      }
    }
  }
  // At least one refusal must occur, so the zero branch is actually exercised.
  EXPECT_GT(refused, 0);
}

TEST(X25519, RefusesSmallOrderPeerValuesWithOrWithoutBit255) {
  struct Case {
    const char* name;
    const char* u;
  };
  const Case cases[] = {
      {"0", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"1", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"p - 1", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"order 8 (a)", "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"},
      {"order 8 (b)", "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157"},
      {"p (= 0)", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"p + 1 (= 1)", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
  };
  // The secret is random on each run, so refusal cannot depend on the scalar.
  const Bytes secret = randomBytes(32);
  for (const Case& c : cases) {
    Bytes u = test::hex(c.u);
    EXPECT_THAT([&] { x25519SharedSecret(secret, u); }, ThrowsMessage<std::runtime_error>(kRefused))
        << c.name;
    u[31] ^= 0x80;  // bit 255 is masked before anything else
    EXPECT_THAT([&] { x25519SharedSecret(secret, u); }, ThrowsMessage<std::runtime_error>(kRefused))
        << c.name << " with bit 255 flipped";
  }
}

TEST(X25519, RefusesKeysOfTheWrongLength) {
  // The peer key comes from a fixed secret, so only the deliberately bad argument can cause the
  // refusal.
  const Bytes secret(32, 5), peer = x25519PublicKey(Bytes(32, 6));
  for (std::size_t size : {0, 31, 33}) {
    const Bytes bad(size, 5);
    EXPECT_THAT([&] { x25519SharedSecret(bad, peer); },
                ThrowsMessage<std::runtime_error>(kRefused));
    EXPECT_THAT([&] { x25519SharedSecret(secret, bad); },
                ThrowsMessage<std::runtime_error>(kRefused));
    // Public-key derivation also refuses a secret of the wrong length.
    EXPECT_THROW(x25519PublicKey(bad), std::runtime_error);
  }
}

TEST(X25519, BothSidesAgreeAndSecretsStayUnclamped) {
  ScopedRandomOverride allOnes([](std::size_t n) { return Bytes(n, 0xFF); });
  const KeyPair ours = generateX25519KeyPair();
  // The all-ones source gives a secret that is stored without clamping, yet both directions of the
  // exchange must still agree.
  EXPECT_EQ(ours.secretKey.copyOut(), Bytes(32, 0xFF));  // stored as drawn
  const KeyPair theirs{SecretBytes(Bytes(32, 0x11)), x25519PublicKey(Bytes(32, 0x11))};
  EXPECT_EQ(x25519SharedSecret(ours.secretKey, theirs.publicKey),
            x25519SharedSecret(theirs.secretKey, ours.publicKey));
}

TEST(KeyConversion, X25519OfTheConvertedSeedMatchesTheConvertedPublicKey) {
  // The fixed seed makes the 200 identities the same on every run.
  ScopedRandomOverride source(deterministicRandomSource(77));
  for (int i = 0; i < 200; ++i) {
    const KeyPair identity = generateIdentityKeyPair();
    // Converting the secret and then deriving its public key must equal converting the public key
    // directly.
    EXPECT_EQ(x25519PublicKey(edSecretToX25519(identity.secretKey)),
              edPublicToX25519(identity.publicKey))
        << hexEncode(identity.publicKey);
  }
}

TEST(KeyConversion, SecretIsTheClampedFirstHalfOfSha512) {
  const Bytes seed = test::hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  std::uint8_t hash[64];
  unsigned int length = 0;
  // The expected secret is built independently: SHA-512 of the seed, keep the first 32 bytes,
  // clear the low 3 bits, clear the top bit and set bit 254.
  EVP_Digest(seed.data(), seed.size(), hash, &length, EVP_sha512(), nullptr);
  Bytes expected(hash, hash + 32);
  expected[0] &= 248;
  expected[31] = static_cast<std::uint8_t>((expected[31] & 127) | 64);
  EXPECT_EQ(edSecretToX25519(seed).copyOut(), expected);
  // A seed that is not 32 bytes is refused.
  EXPECT_THROW(edSecretToX25519(Bytes(31, 0)), std::runtime_error);
}

TEST(KeyConversion, PublicKeyDecodesStrictly) {
  const char* refused[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",  // neutral element
      "0100000000000000000000000000000000000000000000000000000000000080",  // neutral, x = -0
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // y = -1, x = -0
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1
      "0200000000000000000000000000000000000000000000000000000000000000",  // y = 2, no x
  };
  for (const char* key : refused) {
    EXPECT_THROW(edPublicToX25519(test::hex(key)), std::runtime_error) << key;
  }
  // Public keys that are not exactly 32 bytes are refused.
  EXPECT_THROW(edPublicToX25519(Bytes(31, 1)), std::runtime_error);
  EXPECT_THROW(edPublicToX25519(Bytes(33, 1)), std::runtime_error);
  // y = -1 with the sign bit clear is a valid point of order 2; u = 0.
  EXPECT_EQ(edPublicToX25519(
                test::hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")),
            Bytes(32, 0));
}

}  // namespace
}  // namespace vorna
