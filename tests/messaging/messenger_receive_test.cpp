// Receiving: batches, every refusal of an envelope, and the poll timer.
#include "crypto/ed25519.h"
#include "crypto/fingerprint.h"
#include "crypto/random.h"
#include "messaging/identity_change_error.h"
#include "messenger_fixture.h"
#include "protocol/envelope.h"
#include "protocol/x3dh.h"

namespace vorna::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An init envelope that `from` builds against the given key bundle of the
// recipient's device, without a one-time prekey, outside any Messenger.
std::string craftInit(TestDevice& from, const DeviceKeyBundle& to, const Payload& payload) {
  // Runs X3DH from the sender's stored identity secret against the bundle's identity key, signed
  // prekey and signature, then starts a sending ratchet from the shared secret and encrypts the
  // encoded payload. Nothing is saved back to the sender's state.
  auto state = from.state();
  PeerBundle peer{decodeKey(to.identityKey), decodeKey(to.signedPreKey),
                  decodeKey(to.signedPreKeySig), std::nullopt};
  auto agreement = x3dhInitiate(state.identitySecret, peer);
  auto ratchet = RatchetSession::initSend(agreement.sharedSecret, agreement.ephemeralSecret,
                                          peer.signedPreKeyPublic);
  return envelopeToText(Envelope::init(decodeKey(state.identityPublic), peer.signedPreKeyPublic,
                                       NO_ONE_TIME_PREKEY,
                                       ratchet.encrypt(encodePayload(payload))));
}

// The neutral element (y = 1) decodes but is no identity key.
Bytes notAnIdentityKey() {
  Bytes key(32, 0);
  key[0] = 1;
  return key;
}

RatchetMessage randomRatchetMessage(std::size_t ctSize) {
  // Random fields of 32, 12 and 16 bytes surround a ctSize-byte ciphertext, with both counters at
  // 0. The result parses as a ratchet message but fails authentication, as the refusal cases
  // expect.
  return RatchetMessage{randomBytes(32), 0, 0, randomBytes(12), randomBytes(ctSize),
                        randomBytes(16)};
}

class ReceiveTest : public MessengerTest {
 protected:
  // Takes the queued messages off the relay without handling them.
  std::vector<QueuedMessage> fetchQueue(TestDevice& device) {
    // Polls the relay's queue for this device through the client rather than the Messenger, so the
    // tests can hand envelopes to handleIncomingWire themselves.
    return device.run(device.client->messages().poll(PollOptions{100, device.deviceId()}));
  }
  void sendRaw(TestDevice& from, TestDevice& to, std::string envelopeText) {
    // Sends the envelope text as given from one device to another, without the Messenger
    // encrypting anything.
    from.run(from.client->messages().send(
        OutgoingMessage{to.username, to.deviceId(), from.deviceId(), std::move(envelopeText)}));
  }
};

TEST_F(ReceiveTest, BatchWithAFailingMiddleMessageYieldsTheOtherTwo) {
  auto alice = newUser("batcha");
  auto bob = newUser("batchb");
  // The middle message is a raw envelope that fails to decode. The Messenger reports it through
  // onDecryptFailure and still returns the other two, in order.
  alice->run(alice->messenger->sendPayload(bob->username, text("first")));
  sendRaw(*alice, *bob, "AAAA");
  alice->run(alice->messenger->sendPayload(bob->username, text("third")));

  auto received = bob->run(bob->messenger->pollOnce());
  EXPECT_THAT(texts(received), ElementsAre("first", "third"));
  ASSERT_EQ(bob->failures.size(), 1u);
  const auto& failure = bob->failures[0];
  EXPECT_EQ(failure.reason, "bad envelope: bad envelope version");
  EXPECT_EQ(failure.username, alice->username);
  EXPECT_EQ(failure.senderDeviceId, alice->deviceId());
  // The failure carries its own message id, distinct from both delivered messages.
  EXPECT_NE(failure.messageId, received[0].messageId);
  EXPECT_NE(failure.messageId, received[1].messageId);
  // The record reflects the first and the third: the session answers.
  bob->run(bob->messenger->sendPayload(alice->username, text("got both")));
  EXPECT_THAT(texts(alice->run(alice->messenger->pollOnce())), ElementsAre("got both"));
}

TEST_F(ReceiveTest, ReplayedInitEnvelopeFindsItsPrekeyGone) {
  auto alice = newUser("replaya");
  auto bob = newUser("replayb");
  alice->run(alice->messenger->sendPayload(bob->username, text("once")));
  auto queued = fetchQueue(*bob);
  ASSERT_EQ(queued.size(), 1u);
  // Keeps the init envelope's one-time prekey index so the refusal text can be predicted.
  auto index = envelopeFromText(queued[0].ciphertext).opkIndex;

  EXPECT_EQ(bob->run(bob->messenger->handleIncomingWire(queued[0])).payload.text(), "once");
  std::string before = bob->rawCryptoRecord();
  try {
    // Handling the same init again finds its one-time prekey already deleted by the first
    // handling, so it fails and the stored record stays byte for byte the same.
    bob->run(bob->messenger->handleIncomingWire(queued[0]));
    FAIL() << "replay accepted";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "one-time prekey " + std::to_string(index) + " not found locally");
  }
  EXPECT_EQ(bob->rawCryptoRecord(), before);
}

TEST_F(ReceiveTest, InitUnderAnotherIdentityKeyIsRefusedAndTheOldSessionStays) {
  auto alice = newUser("changera");
  auto bob = newUser("changerb");
  alice->run(alice->messenger->sendPayload(bob->username, text("genuine")));
  bob->run(bob->messenger->pollOnce());
  auto bobBefore = bob->state();

  // The same relay device now speaks under a new identity key.
  auto state = alice->state();
  // Replacing Alice's identity key and clearing her sessions makes her next send an init under the
  // new key from the same relay device id.
  auto impostor = generateIdentityKeyPair();
  state.identitySecret = std::move(impostor.secretKey);
  state.identityPublic = base64UrlEncode(impostor.publicKey);
  state.sessions.clear();
  state.lastDeviceByUser.clear();
  alice->run(alice->cryptos->save(state));
  alice->run(alice->messenger->sendPayload(bob->username, text("trust me")));

  auto queued = fetchQueue(*bob);
  ASSERT_EQ(queued.size(), 1u);
  try {
    // Bob already holds a session with this device under the old key, so the init is refused with
    // IdentityChangeError.
    bob->run(bob->messenger->handleIncomingWire(queued[0]));
    FAIL() << "identity change accepted";
  } catch (const IdentityChangeError& error) {
    EXPECT_EQ(std::string(error.what()), "identity key changed for existing session with " +
                                             alice->username + " device " + alice->deviceId());
  }
  auto bobAfter = bob->state();
  EXPECT_EQ(toJson(bobAfter).dump(), toJson(bobBefore).dump());  // session and prekey kept
}

TEST_F(ReceiveTest, NewInitUnderTheSameIdentityReplacesTheSession) {
  auto alice = newUser("reinita");
  auto bob = newUser("reinitb");
  alice->run(alice->messenger->sendPayload(bob->username, text("one")));
  bob->run(bob->messenger->pollOnce());
  auto oldRatchet = bob->state().sessions.at(alice->deviceId()).ratchet;

  // sendWithInit sends a new init although a session exists. Because the identity key is
  // unchanged, Bob replaces the session.
  alice->run(alice->messenger->sendWithInit(bob->username, text("two")));
  EXPECT_THAT(texts(bob->run(bob->messenger->pollOnce())), ElementsAre("two"));
  EXPECT_NE(bob->state().sessions.at(alice->deviceId()).ratchet, oldRatchet);
  // Each of the two inits used one of Bob's 40 one-time prekeys, leaving 38.
  EXPECT_EQ(bob->state().prekeys.size(), 38u);
  bob->run(bob->messenger->sendPayload(alice->username, text("three")));
  EXPECT_THAT(texts(alice->run(alice->messenger->pollOnce())), ElementsAre("three"));
}

TEST_F(ReceiveTest, InitAddressedToARetiredSignedPrekeyOpensASession) {
  auto alice = newUser("latea");
  auto bob = newUser("lateb");
  // The bundle is fetched before Bob renews, so the crafted init addresses the signed prekey that
  // is about to be retired.
  auto bundles = alice->run(alice->client->keys().get(bob->username));
  ASSERT_EQ(bundles.size(), 1u);
  std::string late = craftInit(*alice, bundles[0], text("written before your renewal"));

  // Clearing the device id and reopening makes setup register a new device, which retires the old
  // signed prekey.
  auto session = bob->session();
  session.deviceId.clear();
  bob->run(bob->sessions->save(session));
  bob->open();
  bob->run(bob->messenger->setupDevice());
  ASSERT_NE(bob->state().signedPreKey.publicKey, bundles[0].signedPreKey);

  // The late init opens on the new device because Bob kept the retired signed prekey's secret.
  sendRaw(*alice, *bob, late);
  EXPECT_THAT(texts(bob->run(bob->messenger->pollOnce())),
              ElementsAre("written before your renewal"));
  // Opening the session also records Alice's device as the last device used by her username.
  EXPECT_EQ(bob->state().lastDeviceByUser.at(alice->username), alice->deviceId());
}

TEST_F(ReceiveTest, EveryRefusalHasItsTextAndLeavesTheRecord) {
  auto alice = newUser("refusea");
  auto bob = newUser("refuseb");
  alice->run(alice->messenger->sendPayload(bob->username, text("session")));
  bob->run(bob->messenger->pollOnce());
  auto bundle = alice->run(alice->client->keys().get(bob->username)).at(0);
  auto unknownSpk = bundle;
  // A random 32-byte signed prekey that Bob never held replaces the real one in the crafted init.
  unknownSpk.signedPreKey = base64UrlEncode(randomBytes(32));
  auto initToUnknownSpk = envelopeFromText(craftInit(*alice, bundle, text("x")));
  initToUnknownSpk.spk = decodeKey(unknownSpk.signedPreKey);

  // The encoded data envelope with its second byte set to 2, which the handler rejects as a bad
  // envelope kind.
  Bytes kindTwo = encodeEnvelope(Envelope::data(randomRatchetMessage(20)));
  kindTwo[1] = 2;
  struct Case {
    std::string ciphertext;
    std::optional<std::string> senderDevice;
    std::string reason;
  };
  // Each case pairs a ciphertext and sender device with the exact failure text. Malformed
  // encodings fail while the envelope is parsed. Data envelopes need an existing session with the
  // sender device, and a missing device leaves the id in the text empty. Inits fail on an unknown
  // signed prekey, on an invalid Ed25519 key, or when the message does not authenticate.
  const Case cases[] = {
      {"@@@@", alice->deviceId(), "bad envelope: bad base64 character"},
      {"AQ==", alice->deviceId(), "bad envelope: bad envelope version"},
      {base64Encode(kindTwo), alice->deviceId(), "bad envelope: bad envelope kind"},
      {base64Encode(Bytes{1, 0, 5}), alice->deviceId(), "bad envelope: init envelope too short"},
      {base64Encode(Bytes(60, 1)), alice->deviceId(), "bad envelope: ratchet message too short"},
      {envelopeToText(Envelope::data(randomRatchetMessage(20))), "ghost",
       "no session for sender device ghost"},
      {envelopeToText(Envelope::data(randomRatchetMessage(20))), std::nullopt,
       "no session for sender device "},
      {envelopeToText(Envelope::data(randomRatchetMessage(20))), alice->deviceId(),
       "decrypt failed: AES-GCM authentication failed"},
      {envelopeToText(initToUnknownSpk), alice->deviceId(),
       "init envelope references an unknown signed prekey"},
      // A stranger's real identity key: the agreement succeeds, the message does not open.
      {envelopeToText(Envelope::init(generateIdentityKeyPair().publicKey,
                                     decodeKey(bundle.signedPreKey), 3, randomRatchetMessage(100))),
       "newdevice", "AES-GCM authentication failed"},
      {envelopeToText(Envelope::init(notAnIdentityKey(), decodeKey(bundle.signedPreKey), 3,
                                     randomRatchetMessage(100))),
       "newdevice", "invalid Ed25519 public key"},
  };
  // One snapshot serves every case, so any refusal that wrote to storage shows up as a changed
  // record.
  std::string before = bob->rawCryptoRecord();
  for (const auto& c : cases) {
    // Every case uses message id "m1" and Alice's username; only the sender device and the
    // ciphertext vary.
    QueuedMessage message{"m1", alice->username, c.senderDevice, c.ciphertext};
    try {
      bob->run(bob->messenger->handleIncomingWire(message));
      ADD_FAILURE() << "accepted: " << c.reason;
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), c.reason);
    }
    EXPECT_EQ(bob->rawCryptoRecord(), before) << c.reason;
  }
}

TEST_F(ReceiveTest, UndecodablePayloadFailsAfterTheSessionMoved) {
  auto alice = newUser("typinga");
  auto bob = newUser("typingb");
  // The bytes decrypt but name a payload type the decoder does not know. The session and the used
  // prekey are saved first, so the failure is reported while the session stays.
  alice->run(
      alice->messenger->sendWithInitBytes(bob->username, toBytes(R"({"v":1,"type":"typing"})")));
  EXPECT_THAT(bob->run(bob->messenger->pollOnce()), IsEmpty());
  ASSERT_EQ(bob->failures.size(), 1u);
  EXPECT_EQ(bob->failures[0].reason, "unknown payload type: typing");
  auto state = bob->state();
  EXPECT_EQ(state.sessions.count(alice->deviceId()), 1u);  // opened and saved
  EXPECT_EQ(state.prekeys.size(), 39u);                    // prekey used up

  // A later normal message is read through the session saved above.
  alice->run(alice->messenger->sendPayload(bob->username, text("real text")));
  EXPECT_THAT(texts(bob->run(bob->messenger->pollOnce())), ElementsAre("real text"));
}

TEST_F(ReceiveTest, PollTimerDeliversToItsReceiverUntilStopped) {
  auto alice = newUser("timera");
  auto bob = newUser("timerb");
  alice->run(alice->messenger->sendPayload(bob->username, text("tick")));
  alice->run(alice->messenger->sendPayload(bob->username, text("tock")));

  std::vector<std::string> got;
  auto receiver = [&](std::vector<IncomingMessage> messages) {
    for (auto& line : texts(messages)) got.push_back(line);
  };
  // Starting twice must not deliver a message twice; got must end up with each text exactly once.
  bob->messenger->startPolling(loop.get_executor(), receiver, std::chrono::milliseconds(10));
  bob->messenger->startPolling(loop.get_executor(), receiver, std::chrono::milliseconds(1));
  EXPECT_TRUE(bob->messenger->pollingTimerRunning());
  loop.restart();
  // Runs the loop in 10 ms slices, at most 500 of them, until both messages have arrived.
  for (int i = 0; i < 500 && got.size() < 2; ++i) loop.run_for(std::chrono::milliseconds(10));
  EXPECT_THAT(got, ElementsAre("tick", "tock"));

  bob->messenger->stopPolling();
  EXPECT_FALSE(bob->messenger->pollingTimerRunning());
  loop.run_for(std::chrono::milliseconds(100));  // a poll under way finishes
  bob->calls.clear();
  // With the call log cleared, a further 100 ms must bring no relay call, so no poll starts after
  // stopPolling.
  loop.run_for(std::chrono::milliseconds(100));
  EXPECT_THAT(bob->callLines(), IsEmpty());
}

}  // namespace
}  // namespace vorna::testing
