// A whole scripted conversation, from the X3DH agreement through envelopes
// and payloads, under a fixed random source: the same seed gives the same
// bytes on the wire and the same stored sessions.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/prekeys.h"
#include "crypto/random_testing.h"
#include "protocol/envelope.h"
#include "protocol/payload.h"
#include "protocol/ratchet_session.h"
#include "protocol/x3dh.h"

namespace vorna {
namespace {

struct Transcript {
  std::vector<std::string> wire;      // every envelope as the relay sees it
  std::vector<std::string> received;  // every payload text as the reader got it
  SerializedRatchet alice;
  SerializedRatchet bob;
};

Transcript runScript(std::uint64_t seed) {
  ScopedRandomOverride random(deterministicRandomSource(seed));
  Transcript t;
  const KeyPair aliceIdentity = generateIdentityKeyPair();
  const KeyPair bobIdentity = generateIdentityKeyPair();
  const SignedPrekey signedPrekey =
      createSignedPrekey(bobIdentity.secretKey, 0, std::chrono::system_clock::time_point{});
  const std::vector<OneTimePrekey> oneTimePrekeys = generateOneTimePrekeys(2, 10);
  const OneTimePrekey& consumed = oneTimePrekeys[1];

  // Alice opens the session with an init envelope.
  const X3dhInitiatorResult agreed = x3dhInitiate(
      aliceIdentity.secretKey, PeerBundle{bobIdentity.publicKey, signedPrekey.publicKey,
                                          signedPrekey.signature, consumed.publicKey});
  RatchetSession alice =
      RatchetSession::initSend(agreed.sharedSecret, agreed.ephemeralSecret, signedPrekey.publicKey);
  t.wire.push_back(envelopeToText(
      Envelope::init(aliceIdentity.publicKey, signedPrekey.publicKey, consumed.index,
                     alice.encrypt(encodePayload(makeTextPayload("local_1", 1000, "hello"))))));

  // Bob answers it from what the envelope carries.
  const Envelope init = envelopeFromText(t.wire.back());
  X3dhResponderInput input;
  input.identitySecret = bobIdentity.secretKey;
  input.signedPreKeySecret = signedPrekey.secretKey;
  input.oneTimePreKeySecret = consumed.secretKey;
  input.initiatorIdentityPublic = init.ik;
  input.initiatorEphemeralPublic = init.msg.dh;
  input.usedOneTimePreKey = init.opkIndex != NO_ONE_TIME_PREKEY;
  RatchetSession bob =
      RatchetSession::initRecv(x3dhRespond(input), signedPrekey.secretKey, init.msg.dh);
  t.received.push_back(decodePayload(bob.decrypt(init.msg)).json().dump());

  // Then data envelopes: runs in both directions, one of them out of order.
  int counter = 1;
  auto send = [&](RatchetSession& from) {
    ++counter;
    const Payload payload = makeTextPayload("local_" + std::to_string(counter), 1000 + counter,
                                            "text " + std::to_string(counter));
    t.wire.push_back(envelopeToText(Envelope::data(from.encrypt(encodePayload(payload)))));
    return t.wire.back();
  };
  auto receive = [&](RatchetSession& to, const std::string& text) {
    t.received.push_back(decodePayload(to.decrypt(envelopeFromText(text).msg)).json().dump());
  };
  for (int round = 0; round < 4; ++round) {
    receive(alice, send(bob));
    const std::string first = send(alice);
    const std::string second = send(alice);
    receive(bob, second);
    receive(bob, first);
    receive(bob, send(alice));
  }
  t.alice = alice.serialize();
  t.bob = bob.serialize();
  return t;
}

TEST(ScriptedConversation, TheSameSeedGivesTheSameBytes) {
  const Transcript first = runScript(7);
  const Transcript again = runScript(7);
  ASSERT_EQ(first.wire.size(), 17u);
  EXPECT_EQ(again.wire, first.wire);
  EXPECT_EQ(again.received, first.received);
  EXPECT_EQ(again.alice, first.alice);
  EXPECT_EQ(again.bob, first.bob);
  EXPECT_EQ(first.received.front(),
            R"({"v":1,"id":"local_1","ts":1000,"type":"text","text":"hello"})");

  const Transcript other = runScript(8);
  EXPECT_NE(other.wire.front(), first.wire.front());
  EXPECT_EQ(other.received, first.received);
}

}  // namespace
}  // namespace vorna
