// Sending and receiving between Messengers with separate profile folders,
// through a real relay.
#include <fstream>
#include <iterator>

#include "crypto/fingerprint.h"
#include "messaging/device_choice.h"
#include "messenger_fixture.h"
#include "protocol/envelope.h"

namespace vorna::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so a
// missing companion file adds nothing to the text searched below.
std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The envelope of the last message a device sent.
Envelope lastSentEnvelope(const TestDevice& device) {
  // Walks the recorded calls newest first, so the most recent POST /messages wins. Its body is
  // JSON whose "envelope" member holds the envelope in text form.
  for (auto call = device.calls.rbegin(); call != device.calls.rend(); ++call) {
    if (call->line() == "POST /messages") {
      return envelopeFromText(nlohmann::json::parse(call->body)["envelope"].get<std::string>());
    }
  }
  // Throws when no send was recorded, so a test expecting a send fails loudly instead of
  // inspecting a default envelope.
  throw std::runtime_error("nothing sent");
}

class SendTest : public MessengerTest {};

// With no session yet, the first send looks up the user's keys, claims one prekey for the chosen
// device and posts an Init envelope. After that, both sides exchange Data envelopes.
TEST_F(SendTest, FirstMessageOpensASessionThenDataEnvelopesBothWays) {
  auto alice = newUser("alice");
  auto bob = newUser("bob");

  alice->run(alice->messenger->sendPayload(bob->username, text("hi bob")));
  // The order matters: the key lookup picks the device, the claim takes a prekey for that device
  // id, and only then is the message posted.
  EXPECT_THAT(alice->callLines(),
              ElementsAre("GET /keys/" + bob->username, "POST /keys/" + bob->deviceId() + "/prekey",
                          "POST /messages"));
  auto first = lastSentEnvelope(*alice);
  EXPECT_EQ(first.kind, EnvelopeKind::Init);
  // The claim returned a prekey, so the Init names its one-time prekey index instead of the
  // no-prekey marker.
  EXPECT_NE(first.opkIndex, NO_ONE_TIME_PREKEY);
  auto aliceState = alice->state();
  // Alice now remembers which of Bob's devices she wrote to, and her session pins Bob's identity
  // public key as it stood when the session opened.
  EXPECT_EQ(aliceState.lastDeviceByUser.at(bob->username), bob->deviceId());
  EXPECT_EQ(aliceState.sessions.at(bob->deviceId()).peerIdentityPublic,
            bob->state().identityPublic);

  // pollOnce returns the messages it could decrypt, each with the sender's username and device id.
  auto received = bob->run(bob->messenger->pollOnce());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].payload.text(), "hi bob");
  EXPECT_EQ(received[0].username, alice->username);
  EXPECT_EQ(received[0].senderDeviceId, alice->deviceId());
  auto bobState = bob->state();
  // Bob deletes the one-time prekey that the Init named once he has decrypted the message.
  EXPECT_EQ(bobState.prekeys.count(first.opkIndex), 0u);  // used up after decrypting
  // Bob's device starts with 40 prekeys (the stock the device-choice test relies on), so removing
  // the one used leaves 39.
  EXPECT_EQ(bobState.prekeys.size(), 39u);
  EXPECT_EQ(bobState.lastDeviceByUser.at(alice->username), alice->deviceId());

  // Replies and follow-ups are data envelopes without any key lookup.
  bob->calls.clear();
  // Bob already holds a session from decrypting the Init, so his reply needs no key lookup.
  bob->run(bob->messenger->sendPayload(alice->username, text("hi alice")));
  EXPECT_THAT(bob->callLines(), ElementsAre("POST /messages"));
  EXPECT_EQ(lastSentEnvelope(*bob).kind, EnvelopeKind::Data);
  alice->calls.clear();
  alice->run(alice->messenger->sendPayload(bob->username, text("how are you")));
  alice->run(alice->messenger->sendPayload(bob->username, text("still there?")));
  // Alice's two follow-ups advance the same session, so neither triggers a lookup.
  EXPECT_THAT(alice->callLines(), ElementsAre("POST /messages", "POST /messages"));

  EXPECT_THAT(texts(alice->run(alice->messenger->pollOnce())), ElementsAre("hi alice"));
  // Both messages arrive in the order they were sent.
  EXPECT_THAT(texts(bob->run(bob->messenger->pollOnce())),
              ElementsAre("how are you", "still there?"));
  EXPECT_THAT(alice->failures, IsEmpty());
  EXPECT_THAT(bob->failures, IsEmpty());

  // An empty queue yields nothing and writes nothing.
  int writes = bob->storage->writes;
  // Comparing the write counter, not the record, shows that an empty poll does not even rewrite an
  // unchanged record.
  EXPECT_THAT(bob->run(bob->messenger->pollOnce()), IsEmpty());
  EXPECT_EQ(bob->storage->writes, writes);
}

// The peer's fingerprint can be asked for before any session exists. Once a session is open, the
// answer comes from it without relay calls.
TEST_F(SendTest, FingerprintAndSessionQueries) {
  auto alice = newUser("fpa");
  auto bob = newUser("fpb");
  // The expected value is computed from Bob's own stored identity key, decoded from its text form,
  // so both paths must match it.
  std::string bobFingerprint = identityFingerprint(decodeKey(bob->state().identityPublic));

  // No message has been sent yet, so no session exists.
  EXPECT_FALSE(alice->run(alice->messenger->hasSession(bob->username)));
  EXPECT_EQ(alice->run(alice->messenger->peerFingerprint(bob->username)), bobFingerprint);
  alice->run(alice->messenger->sendPayload(bob->username, text("hello")));
  // Clears the calls made by the send, so the check below counts only the two queries.
  alice->calls.clear();
  EXPECT_TRUE(alice->run(alice->messenger->hasSession(bob->username)));
  EXPECT_EQ(alice->run(alice->messenger->peerFingerprint(bob->username)), bobFingerprint);
  EXPECT_THAT(alice->callLines(), IsEmpty());  // answered from the session
}

// Both the send and the fingerprint query run through one catch block. Each must raise the same
// RelayError, and neither may touch the stored crypto record.
TEST_F(SendTest, UserWithoutDevicesFailsWithNoDevicesAndChangesNothing) {
  auto alice = newUser("lonely");
  auto nobody = relay().createAccount("nodevices");
  // The raw stored record is compared byte for byte afterwards, so even a rewrite with equal
  // content would be noticed if it changed the sealed bytes.
  std::string before = alice->rawCryptoRecord();
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0) {
        alice->run(alice->messenger->sendPayload(nobody.username, text("anyone?")));
      } else {
        alice->run(alice->messenger->peerFingerprint(nobody.username));
      }
      // Reached only when the call returned instead of throwing.
      ADD_FAILURE() << "no failure";
    } catch (const RelayError& error) {
      EXPECT_EQ(error.status, 404);
      EXPECT_EQ(error.code, "NO_DEVICES");
      EXPECT_EQ(std::string(error.what()), "user " + nobody.username + " has no active devices");
    }
  }
  EXPECT_EQ(alice->rawCryptoRecord(), before);
}

TEST_F(SendTest, DeviceChoiceFollowsPrekeyStockAndRepliesGoToTheDeviceThatWroteLast) {
  auto alice = newUser("chooser");
  auto laptop = newUser("twodev");
  // The second device is registered under the same user, so the relay lists two devices for
  // "twodev".
  auto desktop = secondDevice(*laptop);

  // 40 each: the first listed wins.
  alice->run(alice->messenger->sendPayload(laptop->username, text("one")));
  EXPECT_THAT(texts(laptop->run(laptop->messenger->pollOnce())), ElementsAre("one"));
  // The message was encrypted for the laptop only, so the desktop's queue stays empty.
  EXPECT_THAT(desktop->run(desktop->messenger->pollOnce()), IsEmpty());

  // Now 39 against 40: the desktop wins although the laptop was used last.
  alice->run(alice->messenger->sendWithInit(laptop->username, text("two")));
  EXPECT_THAT(texts(desktop->run(desktop->messenger->pollOnce())), ElementsAre("two"));
  EXPECT_THAT(laptop->run(laptop->messenger->pollOnce()), IsEmpty());
  // The remembered device follows the latest Init, not the earlier send.
  EXPECT_EQ(alice->state().lastDeviceByUser.at(laptop->username), desktop->deviceId());

  // The laptop writes: the next message to this user goes back to it.
  laptop->run(laptop->messenger->sendPayload(alice->username, text("from laptop")));
  EXPECT_THAT(texts(alice->run(alice->messenger->pollOnce())), ElementsAre("from laptop"));
  alice->calls.clear();
  // A message received from the laptop makes it the remembered device, and a session to it exists,
  // so only the post is needed.
  alice->run(alice->messenger->sendPayload(laptop->username, text("back to laptop")));
  EXPECT_THAT(alice->callLines(), ElementsAre("POST /messages"));
  EXPECT_THAT(texts(laptop->run(laptop->messenger->pollOnce())), ElementsAre("back to laptop"));
  EXPECT_THAT(desktop->run(desktop->messenger->pollOnce()), IsEmpty());
}

// Bob registers a new device while Alice still holds a session with the old one. Alice's next send
// must drop the old session and open a new one by herself.
TEST_F(SendTest, RevokedRecipientDeviceIsForgottenAndANewSessionOpens) {
  auto alice = newUser("revoker");
  auto bob = newUser("revoked");
  alice->run(alice->messenger->sendPayload(bob->username, text("before")));
  bob->run(bob->messenger->pollOnce());
  std::string oldDevice = bob->deviceId();

  // Bob signs in anew: his machine registers a new device under the same
  // identity, and the relay retires the old one.
  auto session = bob->session();
  // Clearing the stored device id makes setupDevice register a new device instead of keeping the
  // old one.
  session.deviceId.clear();
  bob->run(bob->sessions->save(session));
  bob->open();
  bob->run(bob->messenger->setupDevice());
  ASSERT_NE(bob->deviceId(), oldDevice);

  alice->calls.clear();
  alice->run(alice->messenger->sendPayload(bob->username, text("after")));
  // The first post still uses the old session. The messenger then looks up Bob's keys, claims a
  // prekey for his new device and posts again, all inside this one sendPayload call.
  EXPECT_THAT(alice->callLines(),
              ElementsAre("POST /messages", "GET /keys/" + bob->username,
                          "POST /keys/" + bob->deviceId() + "/prekey", "POST /messages"));
  auto state = alice->state();
  // The session with the retired device is removed, not left beside the new one.
  EXPECT_EQ(state.sessions.count(oldDevice), 0u);
  EXPECT_EQ(state.lastDeviceByUser.at(bob->username), bob->deviceId());
  EXPECT_THAT(texts(bob->run(bob->messenger->pollOnce())), ElementsAre("after"));
}

// Once every one-time prekey has been claimed, the Init still goes out, naming no prekey, and Bob
// can still decrypt it.
TEST_F(SendTest, ExhaustedPrekeysGiveAnAgreementWithoutOneTimePrekey) {
  auto alice = newUser("drainer");
  auto bob = newUser("drained");
  // Claims all 40 of Bob's prekeys through the key client directly, so the messenger's own send
  // finds none left.
  for (int i = 0; i < 40; ++i) alice->run(alice->client->keys().consumePrekey(bob->deviceId()));

  alice->run(alice->messenger->sendPayload(bob->username, text("no prekey left")));
  EXPECT_EQ(lastSentEnvelope(*alice).opkIndex, NO_ONE_TIME_PREKEY);
  EXPECT_THAT(texts(bob->run(bob->messenger->pollOnce())), ElementsAre("no prekey left"));
  // The relay-side claims do not touch Bob's local prekeys, and the Init named none, so all 40
  // remain stored.
  EXPECT_EQ(bob->state().prekeys.size(), 40u);  // none deleted
}

TEST_F(SendTest, FailedSendOrSaveKeepsTheStoredRatchet) {
  auto alice = newUser("saver");
  auto bob = newUser("savee");
  alice->run(alice->messenger->sendPayload(bob->username, text("one")));
  bob->run(bob->messenger->pollOnce());
  // Taken after one full exchange, this is the record both failures below must leave in place.
  std::string before = alice->rawCryptoRecord();

  // The relay call fails: nothing saved, the ratchet does not move.
  alice->failCall = "POST /messages";
  EXPECT_THROW(alice->run(alice->messenger->sendPayload(bob->username, text("lost"))),
               std::runtime_error);
  EXPECT_EQ(alice->rawCryptoRecord(), before);
  alice->failCall.clear();

  // The relay takes it but the save fails: the storage error, record as it was.
  alice->storage->failWrites = true;
  try {
    alice->run(alice->messenger->sendPayload(bob->username, text("unsaved")));
    ADD_FAILURE() << "save did not fail";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "storage error: database or disk is full");
  }
  alice->storage->failWrites = false;
  // Even though the relay took the message, Alice's stored record is still the one from before
  // both failed sends.
  EXPECT_EQ(alice->rawCryptoRecord(), before);
  // The message got through the relay, so Bob reads it whatever happened to Alice's save.
  EXPECT_THAT(texts(bob->run(bob->messenger->pollOnce())), ElementsAre("unsaved"));

  // The receiving side: a save that fails is reported, and the record stays.
  bob->run(bob->messenger->sendPayload(alice->username, text("to alice")));
  alice->storage->failWrites = true;
  // A failed save while receiving does not throw from pollOnce. The message is dropped from the
  // result and reported in failures with the storage reason.
  EXPECT_THAT(alice->run(alice->messenger->pollOnce()), IsEmpty());
  alice->storage->failWrites = false;
  ASSERT_EQ(alice->failures.size(), 1u);
  EXPECT_EQ(alice->failures[0].reason, "storage error: database or disk is full");
  EXPECT_EQ(alice->rawCryptoRecord(), before);
}

TEST_F(SendTest, RestartContinuesTheSameSessions) {
  auto alice = newUser("restarta");
  auto bob = newUser("restartb");
  alice->run(alice->messenger->sendPayload(bob->username, text("before restart")));
  bob->run(bob->messenger->pollOnce());
  bob->run(bob->messenger->sendPayload(alice->username, text("reply")));
  alice->run(alice->messenger->pollOnce());

  // Both users reopen their profiles, so the sessions used below must come from what was stored.
  alice->open();
  bob->open();
  alice->run(alice->messenger->setupDevice());  // the registered device is kept
  alice->calls.clear();
  alice->run(alice->messenger->sendPayload(bob->username, text("after restart")));
  // Only the post is needed: the session was reloaded, not opened again.
  EXPECT_THAT(alice->callLines(), ElementsAre("POST /messages"));
  EXPECT_THAT(texts(bob->run(bob->messenger->pollOnce())), ElementsAre("after restart"));
  bob->run(bob->messenger->sendPayload(alice->username, text("welcome back")));
  EXPECT_THAT(texts(alice->run(alice->messenger->pollOnce())), ElementsAre("welcome back"));
}

// After a full exchange, none of the listed secrets or the message text may appear in the clear in
// the database files.
TEST_F(SendTest, RecordsOnDiskHoldNoKeyTokenOrText) {
  auto alice = newUser("diska");
  auto bob = newUser("diskb");
  alice->run(alice->messenger->sendPayload(bob->username, text("secret words")));
  bob->run(bob->messenger->pollOnce());

  auto state = bob->state();
  auto session = bob->session();
  // The session token, the identity secret, the signed prekey secret and the first remaining
  // one-time prekey secret, all in their base64url text form. Also the root key "rk" from the
  // first session's ratchet and the plaintext itself.
  std::vector<std::string> secrets = {
      session.token,
      base64UrlEncode(state.identitySecret),
      base64UrlEncode(state.signedPreKey.secret),
      base64UrlEncode(state.prekeys.begin()->second),
      state.sessions.begin()->second.ratchet["rk"].get<std::string>(),
      "secret words",
  };
  auto file = storageFile(bob->profile.path());
  // Recent SQLite writes may still sit in the write-ahead log beside the main file, so both files
  // are searched.
  std::string onDisk = fileBytes(file) + fileBytes(file.string() + "-wal");
  // The size floor shows the files were really read, so an empty read cannot pass the search
  // trivially.
  ASSERT_GT(onDisk.size(), 1000u);
  for (const auto& secret : secrets) {
    // Reports only the secret's length, so a failure does not print the secret itself.
    EXPECT_EQ(onDisk.find(secret), std::string::npos) << "found in the clear: " << secret.size();
  }
}

// The device with the most available prekeys wins. On a tie, the preferred device wins if it is
// listed, otherwise the first listed one does. An empty list throws NO_DEVICES.
TEST(DeviceChoice, MostStockWinsThenPreferredThenFirstListed) {
  auto bundle = [](std::string id, std::int64_t stock) {
    DeviceKeyBundle device;
    device.id = std::move(id);
    device.availablePrekeys = stock;
    return device;
  };
  struct Case {
    std::vector<DeviceKeyBundle> devices;
    std::optional<std::string> preferred;
    std::string chosen;
  };
  // The cases are: 5 against 12 with "a" preferred gives "b" (stock beats preference); a tie with
  // "b" preferred gives "b"; a tie preferring the unlisted "gone" gives "a"; a tie with no
  // preference gives "a"; a three-way tie at zero preferring "c" gives "c".
  const Case cases[] = {
      {{bundle("a", 5), bundle("b", 12)}, "a", "b"},
      {{bundle("a", 12), bundle("b", 12)}, "b", "b"},
      {{bundle("a", 12), bundle("b", 12)}, "gone", "a"},
      {{bundle("a", 12), bundle("b", 12)}, std::nullopt, "a"},
      {{bundle("a", 0), bundle("b", 0), bundle("c", 0)}, "c", "c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseDevice(c.devices, c.preferred, "bob").id, c.chosen);
  }
  try {
    // The username given is used only to build the error text checked below.
    chooseDevice({}, std::nullopt, "bob");
    FAIL() << "empty list chose a device";
  } catch (const RelayError& error) {
    EXPECT_EQ(error.status, 404);
    EXPECT_EQ(error.code, "NO_DEVICES");
    EXPECT_STREQ(error.what(), "user bob has no active devices");
  }
}

}  // namespace
}  // namespace vorna::testing
