// The relay client against a real vorna-relay on 127.0.0.1: the account calls,
// devices and keys, the message queue, a streamed upload and download, and
// presence.
#include <gtest/gtest.h>

#include "crypto/ed25519.h"
#include "crypto/encoding.h"
#include "crypto/prekeys.h"
#include "crypto/sha256.h"
#include "relay/relay_client.h"
#include "relay/relay_error_of.h"
#include "support/relay_process.h"

namespace vorna {
namespace {

using testing::relayErrorOf;
using testing::RelayProcess;

// A relay with alice and bob signed in, each through a client of their own.
struct TwoSignedInUsers {
  // Runs after every member is built, so both clients exist. Each client gets the token of a
  // freshly created account, making alice and bob separate signed-in users of the same relay.
  TwoSignedInUsers() {
    alice.setToken(relay.createAccount("alice").token);
    bob.setToken(relay.createAccount("bob").token);
  }
  // Must stay declared before the clients. Members are built in declaration order, and the
  // clients' initializers call relay.baseUrl(), which needs the relay already constructed.
  RelayProcess relay;
  RelayClient alice{relay.baseUrl()};
  RelayClient bob{relay.baseUrl()};
};

// A device's public side as the Messenger would register it.
DeviceRegistration newDevice(std::uint32_t prekeyCount) {
  // Builds the public half of a device: a fresh identity key, a signed prekey made with its secret
  // key, and prekeyCount one-time prekeys, each key base64url-encoded. The test below looks
  // prekeys up with prekeys.at(keyIndex), which holds only while the generated indices equal their
  // positions in the vector.
  KeyPair identity = generateIdentityKeyPair();
  SignedPrekey signedPrekey = createSignedPrekey(identity.secretKey, 0);
  DeviceRegistration registration;
  registration.name = "Vorna Desktop";
  registration.identityKey = base64UrlEncode(identity.publicKey);
  registration.signedPreKey = base64UrlEncode(signedPrekey.publicKey);
  registration.signedPreKeySig = base64UrlEncode(signedPrekey.signature);
  for (const OneTimePrekey& prekey : generateOneTimePrekeys(prekeyCount, 0)) {
    registration.prekeys.push_back({prekey.index, base64UrlEncode(prekey.publicKey)});
  }
  return registration;
}

TEST(RelayIntegration, AccountFromRegistrationToResetPassword) {
  RelayProcess relay;
  // The base URL gets a trailing slash, so every call below passes only if the client copes with
  // one.
  RelayClient client(relay.baseUrl() + "/");
  const std::string email = "carol@example.com";
  AccountRegistration registration{email, "carol", "first-pass1", relay.createInvite(),
                                   "Vorna Desktop"};
  runTask(client.auth().registerAccount(registration));

  // A wrong code is refused with 400 INVALID_OTP. The resend that follows mails a new code, and
  // lastCodeFor reads the latest one back for verification.
  RelayError wrongCode = relayErrorOf([&] { runTask(client.auth().verifyEmail(email, "000000")); });
  EXPECT_EQ(wrongCode.status, 400);
  EXPECT_EQ(wrongCode.code, "INVALID_OTP");
  runTask(client.auth().resendOtp(email));
  runTask(client.auth().verifyEmail(email, relay.lastCodeFor(email)));

  RelayError badPassword =
      relayErrorOf([&] { runTask(client.auth().login(email, "wrong-pass1", "Vorna Desktop")); });
  EXPECT_EQ(badPassword.code, "INVALID_CREDENTIALS");

  // The first sign-in after verification asks for a second factor to be set up. The setup token
  // then drives both the choice and the completion.
  LoginAnswer first = runTask(client.auth().login(email, "first-pass1", "Vorna Desktop"));
  EXPECT_EQ(first.status, "twofa_setup_required");
  ASSERT_FALSE(first.setupToken.empty());
  TwofaChoice choice = runTask(client.auth().chooseTwofa(first.setupToken, "email_otp"));
  // Choosing email codes yields no authenticator secret, hence the empty secretB32.
  EXPECT_EQ(choice.secretB32, "");
  SignedIn setUp =
      runTask(client.auth().completeTwofaSetup(first.setupToken, relay.lastCodeFor(email)));
  EXPECT_FALSE(setUp.token.empty());
  EXPECT_EQ(setUp.user.username, "carol");
  EXPECT_EQ(setUp.user.email, email);
  EXPECT_FALSE(setUp.user.id.is_null());

  client.setToken(setUp.token);
  EXPECT_EQ(runTask(client.auth().me()).username, "carol");
  runTask(client.auth().logout());
  // Logout revokes the stored token, so the same client is now refused with 401. The token is then
  // cleared so the next sign-in goes out without one.
  EXPECT_EQ(relayErrorOf([&] { runTask(client.auth().me()); }).status, 401);
  client.setToken(std::nullopt);

  // With 2FA set up, sign-in answers with a pending token instead, and the mailed code redeems it.
  LoginAnswer second = runTask(client.auth().login(email, "first-pass1"));
  EXPECT_EQ(second.status, "2fa_required");
  EXPECT_EQ(second.method, "email_otp");
  SignedIn signedIn =
      runTask(client.auth().verifyTwofa(second.pendingToken, relay.lastCodeFor(email)));
  EXPECT_EQ(signedIn.user.username, "carol");

  // The reset uses the code mailed by forgot. Afterwards the new password gets in, still behind
  // the second factor.
  runTask(client.auth().forgot(email));
  runTask(client.auth().resetPassword(email, relay.lastCodeFor(email), "second-pass2"));
  EXPECT_EQ(runTask(client.auth().login(email, "second-pass2")).status, "2fa_required");
}

TEST(RelayIntegration, DevicesKeysAndTheMessageQueue) {
  TwoSignedInUsers users;
  RelayClient& alice = users.alice;
  RelayClient& bob = users.bob;

  // Alice's device starts with 2 one-time prekeys and bob's with 1. list reports the count still
  // available.
  DeviceRegistration aliceDevice = newDevice(2);
  const std::string aliceDeviceId = runTask(alice.devices().registerDevice(aliceDevice));
  const std::string bobDeviceId = runTask(bob.devices().registerDevice(newDevice(1)));
  auto own = runTask(alice.devices().list());
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].id, aliceDeviceId);
  EXPECT_EQ(own[0].availablePrekeys, 2);

  auto bundles = runTask(bob.keys().get("alice"));
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_EQ(bundles[0].id, aliceDeviceId);
  EXPECT_EQ(bundles[0].identityKey, aliceDevice.identityKey);
  EXPECT_EQ(bundles[0].signedPreKey, aliceDevice.signedPreKey);
  EXPECT_EQ(bundles[0].signedPreKeySig, aliceDevice.signedPreKeySig);

  // Two consumes must return two different registered prekeys, each matching the key sent under
  // its index. A third consume then finds none left.
  std::set<std::uint32_t> handedOut;
  for (int i = 0; i < 2; ++i) {
    ConsumedPrekey prekey = runTask(bob.keys().consumePrekey(aliceDeviceId));
    EXPECT_EQ(prekey.key, aliceDevice.prekeys.at(prekey.keyIndex).key);
    handedOut.insert(prekey.keyIndex);
  }
  EXPECT_EQ(handedOut.size(), 2u) << "each one-time prekey goes out once";
  EXPECT_EQ(relayErrorOf([&] { runTask(bob.keys().consumePrekey(aliceDeviceId)); }).code,
            "PREKEYS_EXHAUSTED");

  // Topping up with one prekey under the new index 40 brings the available count from 0 to 1.
  runTask(alice.devices().topUpPrekeys(aliceDeviceId, {{40, aliceDevice.prekeys[0].key}}));
  EXPECT_EQ(runTask(alice.devices().list()).at(0).availablePrekeys, 1);

  // The fields go in this order: recipient username, recipient device, sender device, then the
  // ciphertext, which is compared verbatim on arrival.
  OutgoingMessage message{"alice", aliceDeviceId, bobDeviceId, "AAECAw=="};
  runTask(bob.messages().send(message));
  auto queued = runTask(alice.messages().poll({100, aliceDeviceId}));
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].senderUsername, "bob");
  EXPECT_EQ(queued[0].senderDeviceId, bobDeviceId);
  EXPECT_EQ(queued[0].ciphertext, "AAECAw==");
  // Polling drains the queue, so the second poll gets nothing.
  EXPECT_TRUE(runTask(alice.messages().poll({100, aliceDeviceId})).empty())
      << "a queued message goes to one poll only";

  // Naming bob's own device as alice's recipient device is refused.
  RelayError wrongDevice = relayErrorOf([&] {
    runTask(bob.messages().send({"alice", bobDeviceId, bobDeviceId, "AAECAw=="}));
  });
  EXPECT_EQ(wrongDevice.code, "RECIPIENT_DEVICE_INVALID");

  // Presence is only toggled off and on, and the check is that neither call throws.
  runTask(alice.presence().setEnabled(false));
  runTask(alice.presence().setEnabled(true));
}

TEST(RelayIntegration, StreamedUploadAndDownload) {
  TwoSignedInUsers users;
  RelayClient& alice = users.alice;
  RelayClient& bob = users.bob;

  // The container holds 600000 bytes of the repeating pattern i*31+7 (mod 256). It is split into
  // 262144-byte pieces: 262144, 262144 and a last 75712. The upload therefore streams three chunks
  // whose total matches contentLength and the hash.
  Bytes container(600000);
  for (std::size_t i = 0; i < container.size(); ++i) container[i] = std::uint8_t(i * 31 + 7);
  std::vector<Bytes> pieces;
  for (std::size_t at = 0; at < container.size(); at += 262144) {
    std::size_t end = std::min(container.size(), at + 262144);
    pieces.emplace_back(container.begin() + at, container.begin() + end);
  }
  FileUpload upload;
  upload.body = chunksAsStream(std::move(pieces));
  upload.contentLength = container.size();
  upload.sha256 = hexEncode(sha256(container));
  upload.recipient = "bob";
  upload.name = "holiday photos.zip";
  StoredFile stored = runTask(alice.files().upload(std::move(upload)));
  EXPECT_EQ(stored.sizeBytes, 600000);

  // Only the recipient gets it.
  EXPECT_EQ(relayErrorOf([&] { runTask(alice.files().downloadStream(stored.fileId)); }).status,
            404);

  // runTask drives this coroutine to completion. next() yields chunks until it returns an empty
  // optional, and the concatenation must equal the original container byte for byte.
  runTask([&]() -> Task<void> {
    FileDownloadStream download = co_await bob.files().downloadStream(stored.fileId);
    EXPECT_EQ(download.sha256, hexEncode(sha256(container)));
    EXPECT_EQ(download.totalBytes, 600000u);
    EXPECT_EQ(download.fileName, "holiday photos.zip");
    Bytes received;
    while (auto chunk = co_await download.stream->next()) {
      received.insert(received.end(), chunk->begin(), chunk->end());
    }
    EXPECT_EQ(received, container);
  }());
}

}  // namespace
}  // namespace vorna
