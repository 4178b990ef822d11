// One pollOnce handling 100 queued data messages from a real relay on
// loopback, split into its parts: the relay round trip, decryption, and the
// crypto record's load and save (which writes the whole record, so it grows
// with the number of sessions held). Baseline: the same poll with 10
// sessions in the record, measured in the same run.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "crypto/encoding.h"
#include "crypto/random.h"
#include "crypto/x25519.h"
#include "messaging/messenger.h"
#include "platform/data_protector.h"
#include "platform/paths.h"
#include "platform/sqlite_key_value_backend.h"
#include "support/relay_process.h"

namespace vorna {
namespace {

using Clock = std::chrono::steady_clock;
// This is both the number of messages queued before each timed step and the count pollOnce must
// return; any other count makes measure throw.
constexpr int kMessages = 100;

// This returns the wall time in milliseconds since start, taken from the monotonic steady clock.
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the directory.
// That is why pattern is a mutable string and is returned after the call.
std::string makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorna-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Each Device is a client profile in its own temporary directory. Members are initialised in
// declaration order, so storage and protector exist before the stores built from them. The
// destructor deletes the whole directory.
struct Device {
  std::filesystem::path profile = makeTempDir();
  std::shared_ptr<KeyValueBackend> storage =
      std::make_shared<SqliteKeyValueBackend>(storageFile(profile));
  std::shared_ptr<DataProtector> protector = makeDataProtector(makeKeyFileMasterKey(profile));
  std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>(storage, protector);
  std::shared_ptr<CryptoStore> cryptos = std::make_shared<CryptoStore>(storage, protector);
  std::shared_ptr<RelayClient> client;
  std::shared_ptr<Messenger> messenger;
  std::string username;

  // The constructor creates a relay account and saves its token and user as the session. It then
  // builds a Messenger on these stores and sets up the device. Every step runs to completion on
  // loop before the next one starts.
  Device(testing::RelayProcess& relay, asio::io_context& loop, const std::string& name) {
    auto account = relay.createAccount(name);
    username = account.username;
    client = std::make_shared<RelayClient>(relay.baseUrl());
    SessionRecord record;
    record.token = account.token;
    record.user = {{"id", account.userId}, {"username", account.username}};
    runTaskOn(loop, sessions->save(record));
    MessengerOptions options;
    options.relay = client;
    options.cryptoStore = cryptos;
    options.sessionStore = sessions;
    messenger = Messenger::create(std::move(options));
    runTaskOn(loop, messenger->setupDevice());
  }
  ~Device() { std::filesystem::remove_all(profile); }
};

// Fills the record up to `count` sessions with realistic ratchet entries.
void padSessions(asio::io_context& loop, Device& device, std::size_t count) {
  auto state = runTaskOn(loop, device.cryptos->load()).value();
  // This adds entries named pad-N, where N is the current size, until count is reached; a record
  // already at count is saved unchanged. For example, 1 existing session and count 10 add pad-1
  // through pad-9.
  while (state.sessions.size() < count) {
    auto ratchet = RatchetSession::initSend(randomBytes(32), randomBytes(32),
                                            x25519PublicKey(randomBytes(32)));
    state.sessions.emplace("pad-" + std::to_string(state.sessions.size()),
                           PeerSession{base64UrlEncode(randomBytes(32)), ratchet.serialize()});
  }
  runTaskOn(loop, device.cryptos->save(state));
}

// Split holds milliseconds for the whole poll and for each part measured alone, plus the size in
// bytes of the stored crypto record after the timed saves.
struct Split {
  double pollMs, relayMs, decryptMs, loadMs, saveMs;
  std::size_t recordBytes;
};

Split measure(testing::RelayProcess& relay, asio::io_context& loop, std::size_t sessions) {
  // This counter is shared across calls, so each row registers new usernames on the same relay
  // process.
  static int round = 0;
  ++round;
  Device alice(relay, loop, "benchalice" + std::to_string(round));
  Device bob(relay, loop, "benchbob" + std::to_string(round));
  auto payload = [](int i) {
    return makeTextPayload("local_" + std::to_string(i), 0, "message " + std::to_string(i));
  };
  // The first message and poll come before padding. Bob's record then already holds the session
  // for alice's device, which the decryption step below looks up.
  runTaskOn(loop, alice.messenger->sendPayload(bob.username, payload(0)));
  runTaskOn(loop, bob.messenger->pollOnce());
  padSessions(loop, bob, sessions);

  // The measured poll.
  for (int i = 1; i <= kMessages; ++i)
    runTaskOn(loop, alice.messenger->sendPayload(bob.username, payload(i)));
  auto start = Clock::now();
  // The message count is checked only after the clock stops, so the check is not part of pollMs.
  auto received = runTaskOn(loop, bob.messenger->pollOnce());
  double pollMs = msSince(start);
  if (received.size() != kMessages) throw std::runtime_error("lost messages");

  // The relay round trip alone: the same 100 envelopes queued and polled raw.
  for (int i = 1; i <= kMessages; ++i)
    runTaskOn(loop, alice.messenger->sendPayload(bob.username, payload(i)));
  // The raw poll needs bob's device id, which is read from his saved session record.
  auto deviceId = runTaskOn(loop, bob.sessions->load())->deviceId;
  start = Clock::now();
  PollOptions options{kMessages, deviceId};
  auto queued = runTaskOn(loop, bob.client->messages().poll(options));
  double relayMs = msSince(start);

  // Decryption alone: restore, decrypt and serialise the session per message.
  auto state = runTaskOn(loop, bob.cryptos->load()).value();
  // All queued messages come from alice's single device, so the first message's sender id selects
  // the session for every message. value() throws if the relay left that id out.
  auto senderDevice = queued.front().senderDeviceId.value();
  start = Clock::now();
  for (const auto& message : queued) {
    auto envelope = envelopeFromText(message.ciphertext);
    // The session is deserialised and serialised again inside the loop, not once around it. That
    // puts the cost of this round trip into every message's figure.
    auto ratchet = RatchetSession::deserialize(state.sessions.at(senderDevice).ratchet);
    decodePayload(ratchet.decrypt(envelope.msg));
    state.sessions.at(senderDevice).ratchet = ratchet.serialize();
  }
  double decryptMs = msSince(start);

  // The record: one load and one save per message.
  start = Clock::now();
  for (int i = 0; i < kMessages; ++i) runTaskOn(loop, bob.cryptos->load());
  double loadMs = msSince(start);
  start = Clock::now();
  // These saves write the state with the ratchet advanced by the loop above. Each save writes the
  // whole record, so its time grows with the number of padded sessions.
  for (int i = 0; i < kMessages; ++i) runTaskOn(loop, bob.cryptos->save(state));
  double saveMs = msSince(start);
  // The size is read straight from storage, so it is the stored form written by the last save.
  std::size_t recordBytes = runTaskOn(loop, bob.storage->get(std::string(kCryptoStateKey)))->size();
  return {pollMs, relayMs, decryptMs, loadMs, saveMs, recordBytes};
}

}  // namespace
}  // namespace vorna

int main() {
  using namespace vorna;
  testing::RelayProcess relay;
  asio::io_context loop;
  std::printf("pollOnce of %d queued data messages from a real relay on loopback\n", kMessages);
  std::printf("%9s %12s %10s %10s %10s %10s %10s %12s %8s\n", "sessions", "ms/message", "relay",
              "decrypt", "load", "save", "other", "record KiB", "ratio");
  // baseline stays zero until the first row. The 10-session row sets it, so that row prints a
  // ratio of 1.00x.
  double baseline = 0;
  // Each row builds two new devices through measure, so padded sessions do not carry over from one
  // row to the next.
  for (std::size_t sessions : {10, 100, 1000}) {
    auto s = measure(relay, loop, sessions);
    double perMessage = s.pollMs / kMessages;
    if (baseline == 0) baseline = perMessage;
    // This is the poll time left after the four separately measured parts, divided per message
    // below.
    double other = s.pollMs - s.relayMs - s.decryptMs - s.loadMs - s.saveMs;
    std::printf("%9zu %12.3f %10.3f %10.3f %10.3f %10.3f %10.3f %12.1f %7.2fx\n", sessions,
                perMessage, s.relayMs / kMessages, s.decryptMs / kMessages, s.loadMs / kMessages,
                s.saveMs / kMessages, other / kMessages, s.recordBytes / 1024.0,
                perMessage / baseline);
  }
  std::printf(
      "(per-message figures in ms; ratio = ms/message against the 10-session row;\n"
      " other = the poll minus the parts measured apart, negative when the fsync\n"
      " behind each save varies between the poll and its separate measurement)\n");
  return 0;
}
