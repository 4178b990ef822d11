/*
 * Exercises the ratchet session: key-derivation steps and the first sealed message against fixed
 * vectors, and long conversations in several turn patterns. It also covers late delivery through
 * the skipped-key store, the 32-position skip window and the store's cap, replays and header
 * tampering, the responder's send step, counter overflow, and the stored JSON form with its
 * refusals. Sessions come from freshSessions, with alice as initiator and bob as responder. Most
 * failure checks go through expectFailsAndKeepsState, which compares serialize() before and after
 * the call, so each refusal is also shown to leave the session unchanged.
 */
#include "protocol/ratchet_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/aead.h"
#include "crypto/encoding.h"
#include "crypto/random_testing.h"
#include "protocol/ratchet_message.h"
#include "session_fixture.h"

namespace vorna {
namespace {

using testing::freshSessions;
using testing::numbered;
using testing::pattern;
using testing::SessionPair;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The one text reported by every refused decryption in this file, whether the message lies beyond
// the skip window, its key was evicted, or it was already read.
constexpr const char* kAuthFailure = "AES-GCM authentication failed";

// Every message crosses the wire form on its way.
RatchetMessage overTheWire(const RatchetMessage& message) {
  // Sends each message through encode and decode, so the sessions are shown to work on decoded
  // messages and not only on the copies they produced.
  return decodeRatchetMessage(encodeRatchetMessage(message));
}

void expectFailsAndKeepsState(RatchetSession& session, const std::function<void()>& operation,
                              const std::string& text) {
  // The snapshot covers every stored field, including counters and skipped keys, so the comparison
  // after the call catches any partial update.
  const SerializedRatchet before = session.serialize();
  EXPECT_THAT(operation, ThrowsMessage<std::runtime_error>(StrEq(text)));
  EXPECT_EQ(session.serialize(), before) << "a failed operation moved the session";
}

// --- Key schedule against values computed independently (Python's hmac/hashlib
// and the cryptography package) ---

TEST(RatchetKdf, RootAndChainStepsMatchIndependentValues) {
  // A root step yields a new root key and a chain key, and a chain step yields the next chain key
  // and a message key.
  RootKdfOutput root = kdfRoot(pattern(0x10), pattern(0x40));
  EXPECT_EQ(hexEncode(root.rootKey),
            "88a2fab1478bb3f1cd6716143e1432878538f7b07d41448e7a523e6ca9cd70ae");
  EXPECT_EQ(hexEncode(root.chainKey),
            "494efb6760ac8e0925cbeb64052331fc8cbfe23f3dbdf863f35fd8dcca7e37ba");
  ChainKdfOutput chain = kdfChain(pattern(0x80));
  EXPECT_EQ(hexEncode(chain.chainKey),
            "45854538cf449ea8b910c263ea4b78c7bc1632c48b7939a2630204ce04aebcd7");
  EXPECT_EQ(hexEncode(chain.messageKey),
            "605fcff0c734e18432e015827a991ebf82d5cb64b65f91e6222bf77b531c7393");
}

TEST(RatchetKdf, FirstMessageIsSealedUnderTheExpectedKeyAndHeader) {
  // SK of the X3DH vector, the initiator's ephemeral secret, the responder's signed prekey.
  const Bytes sharedSecret =
      hexDecode("48eb771944bb27a8129581fbd5645c0a47cfc8c552910f3ade6c2ab36af950bd");
  // The signed prekey is derived from a fixed private key, so the initiator's first ratchet step
  // is fully determined and its outputs can be compared with fixed values.
  const Bytes signedPrekeyPublic = x25519PublicKey(pattern(0x41));
  RatchetSession alice = RatchetSession::initSend(sharedSecret, pattern(0x81), signedPrekeyPublic);
  const RatchetMessage message = alice.encrypt(toBytes("hello"));

  EXPECT_EQ(hexEncode(message.dh),
            "883186b800b41d5cf0429695da9b3cc4f328ebcd184a6e482fa578c103f06c77");
  // The first message on the first sending chain carries both counters at 0.
  EXPECT_EQ(message.pn, 0u);
  EXPECT_EQ(message.n, 0u);
  // The associated data is built by hand: the prefix, the 32-byte ratchet key, and eight zero
  // bytes for the two counters.
  const Bytes associatedData =
      concatBytes(asBytes("VRNH1"), message.dh, hexDecode("0000000000000000"));
  const Bytes messageKey =
      hexDecode("2e33afb8212afb91ea671e7f67c852cfb113d4a473b09950ad2637d2bcf913f9");
  // Opening the ciphertext with the independently derived message key proves that encrypt used
  // exactly that key and that header.
  EXPECT_EQ(aesGcmDecrypt(messageKey, GcmView{message.iv, message.ct, message.tag},
                          ByteView(associatedData)),
            toBytes("hello"));
}

// --- Long conversations ---

struct TurnPattern {
  const char* name;
  // How many messages Alice sends in a row before the turn passes to Bob.
  int aliceRun;
  // How many messages Bob sends in a row before the turn passes back.
  int bobRun;
};
void PrintTo(const TurnPattern& c, std::ostream* os) {
  *os << c.name;
}

class RatchetConversation : public ::testing::TestWithParam<TurnPattern> {};

// Every message is delivered in order the moment it is sent, so neither side should ever need the
// skipped-key store.
TEST_P(RatchetConversation, AThousandMessagesArriveIntact) {
  SessionPair s = freshSessions();
  bool aliceTurn = true;
  // sent advances in the inner loop, so the last run is cut short at exactly 1000 messages.
  for (int sent = 0; sent < 1000;) {
    const int run = aliceTurn ? GetParam().aliceRun : GetParam().bobRun;
    RatchetSession& from = aliceTurn ? s.alice : s.bob;
    RatchetSession& to = aliceTurn ? s.bob : s.alice;
    for (int i = 0; i < run && sent < 1000; ++i, ++sent) {
      const Bytes text = numbered("message", sent);
      ASSERT_EQ(to.decrypt(overTheWire(from.encrypt(text))), text) << "message " << sent;
    }
    aliceTurn = !aliceTurn;
  }
  EXPECT_EQ(s.alice.skippedKeyCount(), 0u);
  EXPECT_EQ(s.bob.skippedKeyCount(), 0u);
}

// Strict alternation makes a ratchet step on every message, long runs mostly advance within one
// chain, and uneven runs mix the two.
INSTANTIATE_TEST_SUITE_P(Turns, RatchetConversation,
                         ::testing::Values(TurnPattern{"strictAlternation", 1, 1},
                                           TurnPattern{"longRuns", 120, 75},
                                           TurnPattern{"unevenRuns", 3, 17}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// --- Order of arrival ---

TEST(RatchetOrder, ALateMessageInsideAChainIsOpenedFromTheStore) {
  SessionPair s = freshSessions();
  const RatchetMessage m0 = s.alice.encrypt(toBytes("0"));
  const RatchetMessage m1 = s.alice.encrypt(toBytes("1"));
  const RatchetMessage m2 = s.alice.encrypt(toBytes("2"));

  // Reading m2 right after m0 skips position 1, so m1's key goes into the store.
  EXPECT_EQ(s.bob.decrypt(m0), toBytes("0"));
  EXPECT_EQ(s.bob.decrypt(m2), toBytes("2"));
  const SerializedRatchet stored = s.bob.serialize();
  // Each stored entry is an array that starts with the base64url ratchet key and the message
  // number.
  ASSERT_EQ(stored["skipped"].size(), 1u);
  EXPECT_EQ(stored["skipped"][0][0], base64UrlEncode(s.aliceFirstRatchetKey));
  EXPECT_EQ(stored["skipped"][0][1], 1);

  EXPECT_EQ(s.bob.decrypt(m1), toBytes("1"));
  EXPECT_EQ(s.bob.skippedKeyCount(), 0u);
}

TEST(RatchetOrder, KeysOfTheOldChainSurviveARatchetStep) {
  SessionPair s = freshSessions();
  const RatchetMessage m0 = s.alice.encrypt(toBytes("a0"));
  const RatchetMessage m1 = s.alice.encrypt(toBytes("a1"));
  const RatchetMessage m2 = s.alice.encrypt(toBytes("a2"));
  s.bob.decrypt(m0);
  s.alice.decrypt(s.bob.encrypt(toBytes("reply")));

  // Once Alice has read Bob's reply she ratchets: a new key, n back to 0, and pn recording the 3
  // messages she sent on her previous chain.
  const RatchetMessage next = s.alice.encrypt(toBytes("new chain"));
  EXPECT_EQ(next.n, 0u);
  EXPECT_EQ(next.pn, 3u);
  EXPECT_NE(next.dh, m0.dh);

  // Bob has read only m0 of the old chain, so pn 3 makes him store keys for numbers 1 and 2 before
  // he steps onto the new chain.
  EXPECT_EQ(s.bob.decrypt(next), toBytes("new chain"));
  const SerializedRatchet stored = s.bob.serialize();
  ASSERT_EQ(stored["skipped"].size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(stored["skipped"][i][0], base64UrlEncode(m0.dh));
    EXPECT_EQ(stored["skipped"][i][1], i + 1);
  }
  // Both late messages of the old chain still open after the step, in either order, and each one's
  // key leaves the store when used.
  EXPECT_EQ(s.bob.decrypt(m2), toBytes("a2"));
  EXPECT_EQ(s.bob.decrypt(m1), toBytes("a1"));
  EXPECT_EQ(s.bob.skippedKeyCount(), 0u);
}

// How far ahead of the receiving chain's position a message may be: 32
// positions, on the current chain and at the start of a new one.
struct GapCase {
  const char* name;
  // If set, Bob replies first and Alice reads it, so the message that arrives lies on a fresh
  // chain.
  bool onNewChain;
  std::uint32_t gap;  // positions skipped before the message that arrives
  // Whether the message that arrives is expected to open.
  bool decrypts;
};
void PrintTo(const GapCase& c, std::ostream* os) {
  *os << c.name;
}

class RatchetSkipWindow : public ::testing::TestWithParam<GapCase> {};

TEST_P(RatchetSkipWindow, OpensWithinThirtyTwoPositions) {
  const GapCase& c = GetParam();
  SessionPair s = freshSessions();
  // Bob has read five messages on Alice's first chain (nr = 5).
  for (int i = 0; i < 5; ++i) s.bob.decrypt(s.alice.encrypt(numbered("first chain", i)));
  // Bob's reply, once Alice has read it, makes Alice's next message start a new chain at number 0.
  if (c.onNewChain) s.alice.decrypt(s.bob.encrypt(toBytes("turn")));

  RatchetMessage target;
  // gap + 1 messages are sent and only the last is delivered. With gap 32 on the same chain the
  // target is number 37 against Bob's next expected number 5; on a new chain it is number 32.
  for (std::uint32_t i = 0; i <= c.gap; ++i) target = s.alice.encrypt(numbered("ahead", i));
  if (c.decrypts) {
    EXPECT_EQ(s.bob.decrypt(target), numbered("ahead", c.gap));
    // Each skipped position leaves one key. On a new chain the old chain adds none, because Bob
    // already read all five of its messages.
    EXPECT_EQ(s.bob.skippedKeyCount(), c.gap);
  } else {
    // One position past the window is refused, and no keys are stored for the positions in
    // between.
    expectFailsAndKeepsState(
        s.bob, [&] { s.bob.decrypt(target); }, kAuthFailure);
  }
}

// Gaps 32 and 33 are the edges on both kinds of chain; 0 covers the next expected message and the
// first message of a new chain.
INSTANTIATE_TEST_SUITE_P(Gaps, RatchetSkipWindow,
                         ::testing::Values(GapCase{"sameChainNext", false, 0, true},
                                           GapCase{"sameChainGap1", false, 1, true},
                                           GapCase{"sameChainGap32", false, 32, true},
                                           GapCase{"sameChainGap33", false, 33, false},
                                           GapCase{"newChainNumber0", true, 0, true},
                                           GapCase{"newChainNumber17", true, 17, true},
                                           GapCase{"newChainNumber32", true, 32, true},
                                           GapCase{"newChainNumber33", true, 33, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(RatchetSkippedStore, TheOldestKeyGoesWhenMoreThan2000AreStored) {
  SessionPair s = freshSessions();
  std::vector<RatchetMessage> sent;
  // All 2100 messages lie on Alice's first chain, encrypted before any is delivered.
  for (int i = 0; i < 2100; ++i) sent.push_back(s.alice.encrypt(numbered("m", i)));

  // Each delivered message leaves at most 32 keys behind; 2001 in all.
  std::size_t skipped = 0;
  std::size_t next = 0;
  // Each pass delivers one message and skips up to 32 before it. 62 passes skip 1984 keys, and the
  // last pass skips 17 and delivers message 2063, for 2001 in all.
  while (skipped < 2001) {
    const std::size_t gap = std::min<std::size_t>(32, 2001 - skipped);
    ASSERT_EQ(s.bob.decrypt(sent[next + gap]), numbered("m", next + gap));
    skipped += gap;
    next += gap + 1;
  }
  // The store holds MAX_SKIPPED_KEYS after 2001 skips, and its front entry now has number 1, so
  // the oldest key, message 0's, was the one evicted.
  EXPECT_EQ(s.bob.skippedKeyCount(), MAX_SKIPPED_KEYS);
  EXPECT_EQ(s.bob.serialize()["skipped"][0][1], 1) << "message 0's key was the one to go";
  // The evicted message fails just like a replay, while message 1's key is still there and is
  // removed once used.
  expectFailsAndKeepsState(
      s.bob, [&] { s.bob.decrypt(sent[0]); }, kAuthFailure);
  EXPECT_EQ(s.bob.decrypt(sent[1]), numbered("m", 1));
  EXPECT_EQ(s.bob.skippedKeyCount(), MAX_SKIPPED_KEYS - 1);
}

// --- Replays and tampering ---

TEST(RatchetReplay, AMessageOpensOnlyOnce) {
  SessionPair s = freshSessions();
  const RatchetMessage inOrder = s.alice.encrypt(toBytes("in order"));
  const RatchetMessage late = s.alice.encrypt(toBytes("late"));
  const RatchetMessage ahead = s.alice.encrypt(toBytes("ahead"));
  // inOrder opens from the chain; ahead skips one position and stores late's key; late then opens
  // from the store. Each replay below therefore targets a different path.
  s.bob.decrypt(inOrder);
  s.bob.decrypt(ahead);
  s.bob.decrypt(late);  // from the store

  // Every replay is refused without touching the state: the chain has moved past it, and a stored
  // key is removed once used.
  for (const RatchetMessage* replay : {&inOrder, &late, &ahead}) {
    expectFailsAndKeepsState(
        s.bob, [&] { s.bob.decrypt(*replay); }, kAuthFailure);
  }
}

// Any flipped header bit must make decryption throw and leave the reader untouched. This is
// checked on the current chain and on a message that starts a new chain.
TEST(RatchetTamper, EveryFlippedHeaderBitIsRefusedAndChangesNothing) {
  SessionPair s = freshSessions();
  s.bob.decrypt(s.alice.encrypt(toBytes("first")));
  // One message on the current chain and one that starts a new chain.
  const RatchetMessage sameChain = s.alice.encrypt(toBytes("same chain"));
  RatchetSession& reader = s.bob;
  const SerializedRatchet before = reader.serialize();
  const Bytes wire = encodeRatchetMessage(sameChain);
  // Different bits can fail at different checks, so any exception is accepted here; the state
  // comparison afterwards is the strict part.
  for (std::size_t bit = 0; bit < RATCHET_HEADER_SIZE * 8; ++bit) {
    Bytes flipped = wire;
    // bit / 8 picks the byte and bit % 8 the bit in it; bit 300, for example, flips bit 4 of byte
    // 37.
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_ANY_THROW(reader.decrypt(decodeRatchetMessage(flipped))) << "bit " << bit;
  }
  // None of the failed attempts used up the message's key, so the untouched original still opens
  // afterwards.
  EXPECT_EQ(reader.serialize(), before);
  EXPECT_EQ(reader.decrypt(sameChain), toBytes("same chain"));

  // Bob's reply starts a new chain for Alice, so this loop covers headers that would otherwise
  // lead her into a ratchet step.
  const RatchetMessage reply = s.bob.encrypt(toBytes("new chain"));
  const SerializedRatchet aliceBefore = s.alice.serialize();
  const Bytes replyWire = encodeRatchetMessage(reply);
  for (std::size_t bit = 0; bit < RATCHET_HEADER_SIZE * 8; ++bit) {
    Bytes flipped = replyWire;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_ANY_THROW(s.alice.decrypt(decodeRatchetMessage(flipped))) << "bit " << bit;
  }
  EXPECT_EQ(s.alice.serialize(), aliceBefore);
  EXPECT_EQ(s.alice.decrypt(reply), toBytes("new chain"));
}

// --- Send step and failures ---

TEST(RatchetSendStep, TheResponderRatchetsBeforeItsFirstMessage) {
  SessionPair s = freshSessions();
  // After reading Alice's first message the responder has a receiving chain but no sending chain,
  // and its ratchet key is still its signed prekey.
  s.bob.decrypt(s.alice.encrypt(toBytes("hello")));
  const SerializedRatchet stored = s.bob.serialize();
  EXPECT_TRUE(stored["cks"].is_null());
  EXPECT_FALSE(stored["ckr"].is_null());
  EXPECT_EQ(s.bob.dhPub(), s.bobSignedPrekey);

  // The first encrypt performs the send step: a new ratchet key, both counters at 0, and a sending
  // chain from then on.
  const RatchetMessage reply = s.bob.encrypt(toBytes("hi"));
  EXPECT_NE(reply.dh, s.bobSignedPrekey);
  EXPECT_EQ(reply.dh, s.bob.dhPub());
  EXPECT_EQ(reply.pn, 0u);
  EXPECT_EQ(reply.n, 0u);
  EXPECT_FALSE(s.bob.serialize()["cks"].is_null());
}

TEST(RatchetFailures, AnInitiatorHasNoChainForItsPeersFirstKey) {
  SessionPair s = freshSessions();
  // Fields in order dh, pn, n, iv, ct, tag, with the IV and tag at their wire sizes. Alice has no
  // receiving chain for the signed prekey, so the message is refused with a distinct text.
  RatchetMessage forged{s.bobSignedPrekey, 0, 0, Bytes(12), Bytes(4), Bytes(16)};
  expectFailsAndKeepsState(
      s.alice, [&] { s.alice.decrypt(forged); }, "no receiving chain key available");
}

TEST(RatchetFailures, ALowOrderRatchetKeyIsRefused) {
  SessionPair s = freshSessions();
  RatchetMessage forged{Bytes(32, 0), 0, 0, Bytes(12), Bytes(4), Bytes(16)};
  expectFailsAndKeepsState(
      s.bob, [&] { s.bob.decrypt(forged); }, "invalid private or public key received");
}

TEST(RatchetFailures, NoSendStepWithoutAPeerKey) {
  SessionPair s = freshSessions();
  SerializedRatchet stored = s.bob.serialize();
  // Bob's stored session has no sending chain, so encrypt must ratchet first, which needs the peer
  // key cleared here.
  stored["dhPeer"] = nullptr;
  RatchetSession orphan = RatchetSession::deserialize(stored);
  expectFailsAndKeepsState(
      orphan, [&] { orphan.encrypt(toBytes("x")); }, "no peer ratchet key to ratchet against");
}

TEST(RatchetFailures, MessageNumbersStopAtTheLargest32BitValue) {
  SessionPair s = freshSessions();
  SerializedRatchet stored = s.alice.serialize();
  // At ns = 2^32 - 1 one more message still goes out with that number, and the call after it is
  // refused.
  stored["ns"] = 4294967295u;
  RatchetSession alice = RatchetSession::deserialize(stored);
  EXPECT_EQ(alice.encrypt(toBytes("last")).n, 4294967295u);
  expectFailsAndKeepsState(
      alice, [&] { alice.encrypt(toBytes("one too many")); }, "u32 overflow");

  stored["ns"] = 0;
  // A pn of 2^32 is accepted by deserialize but refused on the next encrypt. ns is reset to 0, so
  // pn is the only field out of range.
  stored["pn"] = 4294967296u;
  RatchetSession longPast = RatchetSession::deserialize(stored);
  expectFailsAndKeepsState(
      longPast, [&] { longPast.encrypt(toBytes("x")); }, "u32 overflow");
}

// --- Stored form ---

TEST(RatchetStorage, TheStoredFormHasItsKeysInOrder) {
  SessionPair s = freshSessions();
  const SerializedRatchet stored = s.bob.serialize();
  std::vector<std::string> keys;
  // An ordered JSON object yields its items in insertion order, so this list is the order in which
  // serialize writes fields.
  for (const auto& item : stored.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("rk", "dhPriv", "dhPeer", "cks", "ckr", "ns", "nr", "pn",
                                           "skipped"));
  EXPECT_TRUE(stored["cks"].is_null());
  EXPECT_EQ(stored["dhPeer"], base64UrlEncode(s.aliceFirstRatchetKey));
  // A 32-byte key in base64url without padding takes ceil(256 / 6) = 43 characters.
  EXPECT_EQ(stored["dhPriv"].get<std::string>().size(), 43u) << "unpadded base64url";
  EXPECT_TRUE(stored["skipped"].is_array());
}

TEST(RatchetStorage, ARestoredSessionBehavesExactlyLikeTheOriginal) {
  SessionPair s = freshSessions();
  std::vector<RatchetMessage> a;
  for (int i = 0; i < 5; ++i) a.push_back(s.alice.encrypt(numbered("a", i)));
  s.bob.decrypt(a[0]);
  s.bob.decrypt(a[3]);  // a1, a2 stored
  s.alice.decrypt(s.bob.encrypt(toBytes("turn")));
  std::vector<RatchetMessage> b;
  for (int i = 0; i < 4; ++i) b.push_back(s.alice.encrypt(numbered("b", i)));
  s.bob.decrypt(b[2]);  // a4 of the old chain, then b0, b1 stored

  const SerializedRatchet stored = s.bob.serialize();
  // Entries are kept in insertion order: old-chain numbers 1, 2 and 4 first, then numbers 0 and 1
  // of the new chain.
  const std::vector<std::pair<Bytes, int>> expectedOrder = {
      {a[0].dh, 1}, {a[0].dh, 2}, {a[0].dh, 4}, {b[0].dh, 0}, {b[0].dh, 1}};
  ASSERT_EQ(stored["skipped"].size(), expectedOrder.size());
  for (std::size_t i = 0; i < expectedOrder.size(); ++i) {
    EXPECT_EQ(stored["skipped"][i][0], base64UrlEncode(expectedOrder[i].first)) << i;
    EXPECT_EQ(stored["skipped"][i][1], expectedOrder[i].second) << i;
  }
  EXPECT_TRUE(stored["cks"].is_null());

  // Goes through dump and parse, as storage would, before restoring.
  RatchetSession restored = RatchetSession::deserialize(SerializedRatchet::parse(stored.dump()));
  EXPECT_EQ(restored.serialize(), stored);

  // The same continuation under the same random draws gives the same bytes.
  auto continueWith = [&](RatchetSession& session) {
    // Both runs draw from the same deterministic source seeded with 99, so the send step in each
    // produces identical random values and identical bytes.
    ScopedRandomOverride random(deterministicRandomSource(99));
    std::vector<Bytes> out;
    // The sequence mixes store hits (a2, b0, a4, a1, b1), the next in-order message b3 and a send
    // step. It uses every stored key, so the store is empty at the end.
    out.push_back(session.decrypt(a[2]));
    out.push_back(session.decrypt(b[3]));
    out.push_back(session.decrypt(b[0]));
    out.push_back(encodeRatchetMessage(session.encrypt(toBytes("reply 1"))));
    out.push_back(encodeRatchetMessage(session.encrypt(toBytes("reply 2"))));
    out.push_back(session.decrypt(a[4]));
    out.push_back(session.decrypt(a[1]));
    out.push_back(session.decrypt(b[1]));
    return std::make_pair(out, session.serialize());
  };
  const auto original = continueWith(s.bob);
  const auto copy = continueWith(restored);
  EXPECT_EQ(copy.first, original.first);
  EXPECT_EQ(copy.second, original.second);
  // Every skipped key was used, so the final store is empty in both sessions.
  EXPECT_TRUE(copy.second["skipped"].empty());
}

TEST(RatchetStorage, EmptyOrNullChainKeysComeBackAbsent) {
  SessionPair s = freshSessions();
  SerializedRatchet stored = s.alice.serialize();
  // An empty string and null both mean an absent chain key and both read back as null.
  stored["cks"] = "";
  stored["ckr"] = nullptr;
  const SerializedRatchet again = RatchetSession::deserialize(stored).serialize();
  EXPECT_TRUE(again["cks"].is_null());
  EXPECT_TRUE(again["ckr"].is_null());
}

struct BadStoredCase {
  const char* name;
  // Damages the otherwise valid stored form in place.
  std::function<void(SerializedRatchet&)> spoil;
  const char* error;
};
void PrintTo(const BadStoredCase& c, std::ostream* os) {
  *os << c.name;
}

class RatchetBadStoredForm : public ::testing::TestWithParam<BadStoredCase> {};

TEST_P(RatchetBadStoredForm, IsRefusedWithAClearError) {
  SessionPair s = freshSessions();
  const RatchetMessage skippedOver = s.alice.encrypt(toBytes("0"));
  s.bob.decrypt(s.alice.encrypt(toBytes("1")));
  // The session must hold exactly one skipped entry for the cases that damage skipped[0]; the
  // streamed number only labels a failure.
  ASSERT_EQ(s.bob.skippedKeyCount(), 1u) << skippedOver.n;
  SerializedRatchet stored = s.bob.serialize();
  GetParam().spoil(stored);
  EXPECT_THAT([&] { RatchetSession::deserialize(stored); },
              ThrowsMessage<std::runtime_error>(StrEq(GetParam().error)));
}

// One text shared by every structural fault; base64 faults inside a field keep their own text.
constexpr const char* kBadShape = "invalid serialized ratchet session";

// Each entry in skipped has three elements: ratchet key, number and message key. Removing the
// third, or giving any element the wrong type, is a structural fault. '+' belongs to the standard
// alphabet and a space to none, so base64url decoding refuses both, in dhPriv and inside a skipped
// entry alike.
INSTANTIATE_TEST_SUITE_P(
    Spoiled, RatchetBadStoredForm,
    ::testing::Values(
        BadStoredCase{"notAnObject", [](auto& j) { j = SerializedRatchet::array(); }, kBadShape},
        BadStoredCase{"rootKeyMissing", [](auto& j) { j.erase("rk"); }, kBadShape},
        BadStoredCase{"rootKeyNotText", [](auto& j) { j["rk"] = 5; }, kBadShape},
        BadStoredCase{"peerKeyNotText", [](auto& j) { j["dhPeer"] = 5; }, kBadShape},
        BadStoredCase{"counterMissing", [](auto& j) { j.erase("nr"); }, kBadShape},
        BadStoredCase{"counterNegative", [](auto& j) { j["ns"] = -1; }, kBadShape},
        BadStoredCase{"counterText", [](auto& j) { j["nr"] = "1"; }, kBadShape},
        BadStoredCase{"counterFraction", [](auto& j) { j["pn"] = 1.5; }, kBadShape},
        BadStoredCase{"skippedNotArray",
                      [](auto& j) { j["skipped"] = SerializedRatchet::object(); }, kBadShape},
        BadStoredCase{"skippedPair", [](auto& j) { j["skipped"][0].erase(2); }, kBadShape},
        BadStoredCase{"skippedNumberText", [](auto& j) { j["skipped"][0][1] = "0"; }, kBadShape},
        BadStoredCase{"skippedKeyNotText", [](auto& j) { j["skipped"][0][2] = nullptr; },
                      kBadShape},
        BadStoredCase{"standardAlphabet", [](auto& j) { j["dhPriv"] = "ab+c"; },
                      "bad base64 character"},
        BadStoredCase{"blankInSkippedKey", [](auto& j) { j["skipped"][0][0] = "ab c"; },
                      "bad base64 character"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace vorna
