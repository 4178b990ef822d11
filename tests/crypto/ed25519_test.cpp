#include "crypto/ed25519.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>

#include "crypto/encoding.h"
#include "crypto/random.h"
#include "crypto/random_testing.h"
#include "crypto/vectors.h"
#include "crypto/x25519.h"

namespace vorna {
namespace {

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
const Bytes kOrderL = test::hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// S + L, little-endian, for an S below L (the sum stays below 2^256).
Bytes addOrder(ByteView s) {
  Bytes out(32);
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    carry += unsigned{s[i]} + kOrderL[i];
    out[i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
  return out;
}

// OpenSSL's own verification, an independent reference for ordinary input.
bool opensslVerifies(ByteView publicKey, ByteView signature, ByteView message) {
  EVP_PKEY* key =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

TEST(Ed25519, MatchesRfc8032) {
  const auto file = test::loadVectors("rfc/rfc8032_ed25519.json");
  for (const auto& v : file["vectors"]) {
    const Bytes seed = test::hex(v["secret_key"]), publicKey = test::hex(v["public_key"]),
                message = test::hex(v["message"]), signature = test::hex(v["signature"]);
    EXPECT_EQ(identityPublicKey(seed), publicKey) << v["name"];
    EXPECT_EQ(signEd25519(seed, message), signature) << v["name"];
    EXPECT_TRUE(verifyEd25519(publicKey, signature, message)) << v["name"];
  }
}

TEST(Ed25519, MatchesWycheproofWhereZip215Agrees) {
  // tcId 151 has an R encoding y = 1 with the x sign bit set ("x = -0").
  // Wycheproof refuses it under the stricter decoding of RFC 8032; our rules
  // accept x = 0 with the sign bit set, and the equation holds.
  const std::set<int> acceptedUnderZip215 = {151};
  const auto file = test::loadVectors("wycheproof/ed25519_test.json");
  for (const auto& group : file["testGroups"]) {
    const Bytes publicKey = test::hex(group["publicKey"]["pk"]);
    for (const auto& t : group["tests"]) {
      const bool expected =
          t["result"] == "valid" || acceptedUnderZip215.contains(t["tcId"].get<int>());
      EXPECT_EQ(verifyEd25519(publicKey, test::hex(t["sig"]), test::hex(t["msg"])), expected)
          << test::describe(t);
    }
  }
}

TEST(Ed25519, SpeccheckCasesGiveTheZip215Row) {
  const auto cases = test::loadVectors("ed25519-speccheck/cases.json");
  const auto conditions = test::loadVectors("ed25519-speccheck/cases_conditions.json");
  const std::string expected = conditions["zip215_expected"];
  ASSERT_EQ(expected, "VVVVVVXXXVVV");
  ASSERT_EQ(cases.size(), expected.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const bool accepted =
        verifyEd25519(test::hex(c["pub_key"]), test::hex(c["signature"]), test::hex(c["message"]));
    EXPECT_EQ(accepted, expected[i] == 'V') << "speccheck case " << i;
  }
}

TEST(Ed25519, CctvEdgeCasesAcceptAllButReencodedK) {
  // k is hashed over R as sent, so the vectors built to verify only when k
  // is taken over a re-encoded (canonical) R are refused, unless A has small
  // order: then 8kA vanishes and k plays no part. Everything else,
  // small-order and non-canonical A and R included, verifies.
  const auto vectors = test::loadVectors("cctv-ed25519/ed25519vectors.json");
  int accepted = 0;
  for (const auto& v : vectors) {
    std::set<std::string> flags;
    if (v["flags"].is_array()) {
      for (const auto& f : v["flags"]) flags.insert(f.get<std::string>());
    }
    const bool expected = !(flags.contains("reencoded_k") && flags.contains("non_canonical_R") &&
                            !flags.contains("low_order_A"));
    const bool result = verifyEd25519(test::hex(v["key"]), test::hex(v["sig"]),
                                      asBytes(v["msg"].get<std::string>()));
    EXPECT_EQ(result, expected) << "vector " << v["number"];
    accepted += result ? 1 : 0;
  }
  EXPECT_EQ(accepted, 826);
}

TEST(Ed25519, RefusesSAtOrAboveTheGroupOrder) {
  const Bytes seed(32, 3);
  const Bytes publicKey = identityPublicKey(seed);
  const Bytes message = toBytes("prekey");
  const Bytes signature = signEd25519(seed, message);
  ASSERT_TRUE(verifyEd25519(publicKey, signature, message));

  // S + L satisfies the equation just as S does; only the range rule refuses it.
  Bytes malleable = signature;
  const Bytes sPlusL = addOrder(ByteView(signature).subspan(32));
  std::copy(sPlusL.begin(), sPlusL.end(), malleable.begin() + 32);
  EXPECT_FALSE(verifyEd25519(publicKey, malleable, message));

  // S = L exactly, and the largest 256-bit S.
  Bytes atL = signature;
  std::copy(kOrderL.begin(), kOrderL.end(), atL.begin() + 32);
  EXPECT_FALSE(verifyEd25519(publicKey, atL, message));
  Bytes allOnes = signature;
  std::fill(allOnes.begin() + 32, allOnes.end(), 0xFF);
  EXPECT_FALSE(verifyEd25519(publicKey, allOnes, message));
}

TEST(Ed25519, AcceptsNonCanonicalAndSmallOrderEncodings) {
  // A = the neutral element written with y = p + 1 (non-canonical), R = the
  // neutral element, S = 0: 8(R + kA - SB) is the neutral element for any
  // message.
  const Bytes neutralAsPPlusOne =
      test::hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  Bytes signature(64, 0);
  signature[0] = 1;
  EXPECT_TRUE(verifyEd25519(neutralAsPPlusOne, signature, toBytes("any")));
  EXPECT_THROW(edPublicToX25519(neutralAsPPlusOne), std::runtime_error);

  // A = the point with y = 0, written as y = p: decoded here, refused there.
  const Bytes yIsP = test::hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_NO_THROW(verifyEd25519(yIsP, signature, toBytes("any")));
  EXPECT_THROW(edPublicToX25519(yIsP), std::runtime_error);
}

TEST(Ed25519, MalformedInputAnswersFalse) {
  const Bytes seed(32, 9);
  const Bytes publicKey = identityPublicKey(seed);
  const Bytes message = toBytes("message");
  const Bytes signature = signEd25519(seed, message);
  ASSERT_TRUE(verifyEd25519(publicKey, signature, message));

  EXPECT_FALSE(verifyEd25519(publicKey, ByteView(signature).first(63), message));
  Bytes longer = signature;
  longer.push_back(0);
  EXPECT_FALSE(verifyEd25519(publicKey, longer, message));
  EXPECT_FALSE(verifyEd25519(publicKey, Bytes{}, message));
  EXPECT_FALSE(verifyEd25519(ByteView(publicKey).first(31), signature, message));
  EXPECT_FALSE(verifyEd25519(Bytes{}, signature, message));

  // y = 2 has no matching x: an undecodable A, and an undecodable R.
  Bytes undecodable(32, 0);
  undecodable[0] = 2;
  EXPECT_FALSE(verifyEd25519(undecodable, signature, message));
  Bytes badR = signature;
  std::copy(undecodable.begin(), undecodable.end(), badR.begin());
  EXPECT_FALSE(verifyEd25519(publicKey, badR, message));
}

TEST(Ed25519, AgreesWithOpenSslOnRandomKeysAndCorruptions) {
  ScopedRandomOverride source(deterministicRandomSource(2024));
  for (int round = 0; round < 64; ++round) {
    const KeyPair pair = generateIdentityKeyPair();
    Bytes message = randomBytes(static_cast<std::size_t>(round * 5));
    Bytes signature = signEd25519(pair.secretKey, message);
    EXPECT_TRUE(verifyEd25519(pair.publicKey, signature, message));
    EXPECT_TRUE(opensslVerifies(pair.publicKey, signature, message));

    // One flipped bit anywhere in the signature, the key or the message.
    const std::size_t bit = static_cast<std::size_t>(round * 37);
    Bytes badSignature = signature;
    badSignature[(bit / 8) % 64] ^= static_cast<std::uint8_t>(1 << (bit % 8));
    EXPECT_FALSE(verifyEd25519(pair.publicKey, badSignature, message)) << round;
    Bytes badKey = pair.publicKey;
    badKey[(bit / 8) % 32] ^= static_cast<std::uint8_t>(1 << (bit % 8));
    EXPECT_FALSE(verifyEd25519(badKey, signature, message)) << round;
    if (!message.empty()) {
      message[(bit / 8) % message.size()] ^= 1;
      EXPECT_FALSE(verifyEd25519(pair.publicKey, signature, message)) << round;
    }
  }
}

TEST(Ed25519, KeyGenerationDrawsTheSeedFromTheRandomSource) {
  const Bytes seed = test::hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  ScopedRandomOverride fixed([&](std::size_t n) { return Bytes(seed.begin(), seed.begin() + n); });
  const KeyPair pair = generateIdentityKeyPair();
  EXPECT_EQ(pair.secretKey.copyOut(), seed);
  EXPECT_EQ(hexEncode(pair.publicKey),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

TEST(Ed25519, SigningIsDeterministicAndNeedsA32ByteSeed) {
  const Bytes seed(32, 1);
  EXPECT_EQ(signEd25519(seed, toBytes("a")), signEd25519(seed, toBytes("a")));
  EXPECT_NE(signEd25519(seed, toBytes("a")), signEd25519(seed, toBytes("b")));
  for (std::size_t size : {0, 31, 33, 64}) {
    const Bytes bad(size, 1);
    EXPECT_THROW(signEd25519(bad, toBytes("a")), std::runtime_error) << size;
    EXPECT_THROW(identityPublicKey(bad), std::runtime_error) << size;
  }
}

}  // namespace
}  // namespace vorna
