#include "protocol/x3dh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "crypto/ed25519.h"
#include "crypto/encoding.h"
#include "crypto/prekeys.h"
#include "crypto/random_testing.h"
#include "crypto/x25519.h"
#include "protocol/ratchet_session.h"
#include "session_fixture.h"

namespace vorna {
namespace {

using testing::pattern;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr const char* kBadSignature =
    "signed prekey signature does not verify against peer identity key";

// Alice's identity, and Bob's device as the relay publishes it.
struct Devices {
  KeyPair alice = generateIdentityKeyPair();
  KeyPair bob = generateIdentityKeyPair();
  SignedPrekey signedPrekey = createSignedPrekey(bob.secretKey, 0);
  OneTimePrekey oneTimePrekey = std::move(generateOneTimePrekeys(1, 0).front());

  PeerBundle bundle(bool withOneTimePrekey) const {
    PeerBundle peer{bob.publicKey, signedPrekey.publicKey, signedPrekey.signature, std::nullopt};
    if (withOneTimePrekey) peer.oneTimePreKeyPublic = oneTimePrekey.publicKey;
    return peer;
  }

  X3dhResponderInput responderInput(const X3dhInitiatorResult& sent, bool usedOneTimePrekey,
                                    bool haveOneTimePrekeySecret) const {
    X3dhResponderInput input;
    input.identitySecret = bob.secretKey;
    input.signedPreKeySecret = signedPrekey.secretKey;
    if (haveOneTimePrekeySecret) input.oneTimePreKeySecret = oneTimePrekey.secretKey;
    input.initiatorIdentityPublic = alice.publicKey;
    input.initiatorEphemeralPublic = sent.ephemeralPublic;
    input.usedOneTimePreKey = usedOneTimePrekey;
    return input;
  }
};

class X3dhAgreement : public ::testing::TestWithParam<bool> {};

TEST_P(X3dhAgreement, BothSidesDeriveTheSameSecret) {
  const bool withOneTimePrekey = GetParam();
  Devices d;
  const X3dhInitiatorResult sent = x3dhInitiate(d.alice.secretKey, d.bundle(withOneTimePrekey));
  EXPECT_EQ(sent.usedOneTimePreKey, withOneTimePrekey);
  EXPECT_EQ(sent.sharedSecret.size(), 32u);
  EXPECT_EQ(x25519PublicKey(sent.ephemeralSecret), sent.ephemeralPublic);
  const SecretBytes received =
      x3dhRespond(d.responderInput(sent, withOneTimePrekey, withOneTimePrekey));
  EXPECT_TRUE(received == sent.sharedSecret);
}

INSTANTIATE_TEST_SUITE_P(OneTimePrekey, X3dhAgreement, ::testing::Bool(),
                         [](const auto& testCase) { return testCase.param ? "with" : "without"; });

TEST(X3dh, TheOneTimePrekeyChangesTheSecret) {
  Devices d;
  auto initiate = [&](bool withOneTimePrekey) {
    ScopedRandomOverride sameEphemeral(deterministicRandomSource(1));
    return x3dhInitiate(d.alice.secretKey, d.bundle(withOneTimePrekey));
  };
  const X3dhInitiatorResult with = initiate(true);
  const X3dhInitiatorResult without = initiate(false);
  ASSERT_EQ(with.ephemeralPublic, without.ephemeralPublic);
  EXPECT_FALSE(with.sharedSecret == without.sharedSecret);
}

TEST(X3dh, AResponderThatLeavesOutTheUsedOneTimePrekeyCannotRead) {
  Devices d;
  const X3dhInitiatorResult sent = x3dhInitiate(d.alice.secretKey, d.bundle(true));
  RatchetSession alice =
      RatchetSession::initSend(sent.sharedSecret, sent.ephemeralSecret, d.signedPrekey.publicKey);
  const RatchetMessage first = alice.encrypt(toBytes("hello"));

  struct Case {
    bool flag;
    bool secret;
  };
  for (Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
    const SecretBytes received = x3dhRespond(d.responderInput(sent, c.flag, c.secret));
    EXPECT_FALSE(received == sent.sharedSecret) << c.flag << c.secret;
    RatchetSession bob = RatchetSession::initRecv(received, d.signedPrekey.secretKey, first.dh);
    EXPECT_THAT([&] { bob.decrypt(first); },
                ThrowsMessage<std::runtime_error>(StrEq("AES-GCM authentication failed")));
  }
}

TEST(X3dh, TheEphemeralKeyIsTheFirstRatchetKey) {
  Devices d;
  const X3dhInitiatorResult sent = x3dhInitiate(d.alice.secretKey, d.bundle(false));
  RatchetSession alice =
      RatchetSession::initSend(sent.sharedSecret, sent.ephemeralSecret, d.signedPrekey.publicKey);
  const RatchetMessage first = alice.encrypt(toBytes("hello"));
  EXPECT_EQ(first.dh, sent.ephemeralPublic);

  RatchetSession bob = RatchetSession::initRecv(x3dhRespond(d.responderInput(sent, false, false)),
                                                d.signedPrekey.secretKey, first.dh);
  EXPECT_EQ(bob.decrypt(first), toBytes("hello"));
}

// The responder's side for fixed keys, against a computation made with
// Python's cryptography package and hmac module.
TEST(X3dh, TheResponderMatchesIndependentValues) {
  X3dhResponderInput input;
  input.identitySecret = SecretBytes(pattern(0x21));
  input.signedPreKeySecret = SecretBytes(pattern(0x41));
  input.oneTimePreKeySecret = SecretBytes(pattern(0x61));
  input.initiatorIdentityPublic = identityPublicKey(pattern(0x01));
  input.initiatorEphemeralPublic = x25519PublicKey(pattern(0x81));
  ASSERT_EQ(hexEncode(input.initiatorIdentityPublic),
            "79b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad049664");

  input.usedOneTimePreKey = true;
  EXPECT_EQ(hexEncode(x3dhRespond(input)),
            "48eb771944bb27a8129581fbd5645c0a47cfc8c552910f3ade6c2ab36af950bd");
  input.usedOneTimePreKey = false;
  EXPECT_EQ(hexEncode(x3dhRespond(input)),
            "fe3dd650341db4fa6c72136a2cc950a2b1feee96ed682dca19d4df809f65ee2c");
}

TEST(X3dh, TheInitiatorsIdentityComesFirstInTheInfo) {
  const Bytes a = pattern(1), b = pattern(2), dh = pattern(3);
  EXPECT_FALSE(x3dhKdf(dh, dh, dh, std::nullopt, a, b) == x3dhKdf(dh, dh, dh, std::nullopt, b, a));
  EXPECT_FALSE(x3dhKdf(dh, dh, dh, std::nullopt, a, b) == x3dhKdf(dh, dh, dh, dh, a, b));
}

// Bundles that must be refused before any key is generated.
struct BadBundleCase {
  const char* name;
  std::function<void(PeerBundle&, const Devices&)> spoil;
};
void PrintTo(const BadBundleCase& c, std::ostream* os) {
  *os << c.name;
}

class X3dhBadBundle : public ::testing::TestWithParam<BadBundleCase> {};

TEST_P(X3dhBadBundle, IsRefusedBeforeAnyKeyIsGenerated) {
  Devices d;
  PeerBundle peer = d.bundle(true);
  GetParam().spoil(peer, d);
  int draws = 0;
  ScopedRandomOverride counting([&](std::size_t count) {
    ++draws;
    return Bytes(count, 7);
  });
  EXPECT_THAT([&] { x3dhInitiate(d.alice.secretKey, peer); },
              ThrowsMessage<std::runtime_error>(StrEq(kBadSignature)));
  EXPECT_EQ(draws, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, X3dhBadBundle,
    ::testing::Values(
        BadBundleCase{"signedByAnotherIdentity",
                      [](PeerBundle& p, const Devices&) {
                        KeyPair other = generateIdentityKeyPair();
                        p.signedPreKeySignature =
                            signEd25519(other.secretKey, p.signedPreKeyPublic);
                      }},
        BadBundleCase{"signatureOverAnotherPrekey",
                      [](PeerBundle& p, const Devices& d) {
                        p.signedPreKeySignature =
                            signEd25519(d.bob.secretKey, generateX25519KeyPair().publicKey);
                      }},
        BadBundleCase{
            "identityKeySwapped",
            [](PeerBundle& p, const Devices& d) { p.identityPublic = d.alice.publicKey; }},
        BadBundleCase{"shortSignature",
                      [](PeerBundle& p, const Devices&) { p.signedPreKeySignature.pop_back(); }},
        BadBundleCase{"shortIdentityKey",
                      [](PeerBundle& p, const Devices&) { p.identityPublic.resize(31); }},
        BadBundleCase{"emptyPrekey",
                      [](PeerBundle& p, const Devices&) { p.signedPreKeyPublic = {}; }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(X3dh, AZeroSignedPrekeyWithAValidSignatureIsRefusedAsAKey) {
  Devices d;
  PeerBundle peer = d.bundle(false);
  peer.signedPreKeyPublic = Bytes(32, 0);
  peer.signedPreKeySignature = signEd25519(d.bob.secretKey, peer.signedPreKeyPublic);
  EXPECT_THAT([&] { x3dhInitiate(d.alice.secretKey, peer); },
              ThrowsMessage<std::runtime_error>(StrEq("invalid private or public key received")));

  PeerBundle lowOrderOneTime = d.bundle(false);
  lowOrderOneTime.oneTimePreKeyPublic = Bytes(32, 0);
  lowOrderOneTime.oneTimePreKeyPublic->at(0) = 1;
  EXPECT_THAT([&] { x3dhInitiate(d.alice.secretKey, lowOrderOneTime); },
              ThrowsMessage<std::runtime_error>(StrEq("invalid private or public key received")));
}

TEST(X3dh, TheResponderNeedsItsSignedPrekeyAndSoundPeerKeys) {
  Devices d;
  const X3dhInitiatorResult sent = x3dhInitiate(d.alice.secretKey, d.bundle(false));

  X3dhResponderInput noPrekey = d.responderInput(sent, false, false);
  noPrekey.signedPreKeySecret.reset();
  EXPECT_THAT([&] { x3dhRespond(noPrekey); },
              ThrowsMessage<std::runtime_error>(StrEq("signed prekey not found locally")));

  X3dhResponderInput zeroEphemeral = d.responderInput(sent, false, false);
  zeroEphemeral.initiatorEphemeralPublic = Bytes(32, 0);
  EXPECT_THAT([&] { x3dhRespond(zeroEphemeral); },
              ThrowsMessage<std::runtime_error>(StrEq("invalid private or public key received")));

  // The neutral element has no X25519 form.
  X3dhResponderInput neutralIdentity = d.responderInput(sent, false, false);
  neutralIdentity.initiatorIdentityPublic = Bytes(32, 0);
  neutralIdentity.initiatorIdentityPublic[0] = 1;
  EXPECT_THAT([&] { x3dhRespond(neutralIdentity); },
              ThrowsMessage<std::runtime_error>(StrEq("invalid Ed25519 public key")));
}

}  // namespace
}  // namespace vorna
