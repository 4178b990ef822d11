#pragma once
// The device and message engine of a signed-in client: registers this machine
// as a device of the account, keeps its one-time prekeys stocked, sends
// payloads to a user's device under X3DH and the double ratchet, and turns the
// device's queued envelopes back into payloads.
//
// A Messenger keeps nothing between operations but the session record: every
// operation loads the crypto record, changes it and saves it whole, inside one
// turn of the crypto store's operation queue. Create it with create(); every
// running operation keeps it alive until it ends.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "messaging/crypto_store.h"
#include "messaging/incoming_message.h"
#include "messaging/session_store.h"
#include "protocol/envelope.h"
#include "protocol/payload.h"
#include "protocol/ratchet_session.h"
#include "relay/relay_client.h"

namespace vorna {

struct MessengerOptions {
  std::shared_ptr<RelayClient> relay;
  std::shared_ptr<CryptoStore> cryptoStore;
  std::shared_ptr<SessionStore> sessionStore;
  std::string deviceName = std::string(kDefaultDeviceName);
  int pollLimit = 100;
  std::function<void(const DecryptFailure&)> onDecryptFailure;
};

struct SetupResult {
  std::string deviceId;
  bool created = false;  // true when this call registered a new device
};

class Messenger : public std::enable_shared_from_this<Messenger> {
 public:
  static constexpr std::size_t kPrekeyBatch = 40;
  static constexpr std::int64_t kPrekeyLowWater = 10;

  static std::shared_ptr<Messenger> create(MessengerOptions options);
  ~Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  // --- session and records ---
  // The signed-in session (loaded once); sets the relay client's token.
  // Fails with "not signed in: no session stored".
  Task<SessionRecord> ensureSession();
  // Fails with "device not set up; call setupDevice() first".
  Task<CryptoState> loadState();

  // --- device ---
  Task<SetupResult> setupDevice();
  // Uploads 40 more one-time prekeys when the relay holds fewer than 10.
  Task<void> ensurePrekeys();

  // --- sending ---
  // To the user's last device over its session, else over a new one.
  Task<std::optional<Json>> sendPayload(std::string username, Payload payload);
  // Always over a new session.
  Task<std::optional<Json>> sendWithInit(std::string username, Payload payload);
  Task<std::optional<Json>> sendWithInitBytes(std::string username, Bytes payloadBytes);
  // Encrypts with `session` (advancing it) and sends; saves nothing. The
  // session must outlive the call.
  Task<std::optional<Json>> sendDataEnvelope(std::string username, std::string deviceId,
                                             Bytes payloadBytes, RatchetSession& session);
  // Nothing when the device has no one-time prekey left.
  Task<std::optional<ConsumedPrekey>> consumeOneTimePrekey(std::string deviceId);
  // The raw fingerprint of the user's identity key: the session's when there
  // is one, else the first listed device's.
  Task<std::string> peerFingerprint(std::string username);
  Task<bool> hasSession(std::string username);

  // --- receiving ---
  // Fetches and handles the queued envelopes; reports the ones that fail to
  // onDecryptFailure and returns the others in the relay's order.
  Task<std::vector<IncomingMessage>> pollOnce();
  Task<IncomingMessage> handleIncomingWire(QueuedMessage message);
  // The secret of the current or a retired signed prekey with these public bytes.
  static std::optional<SecretBytes> matchSpk(const CryptoState& state, ByteView signedPreKey);

  // The Messenger's own poll timer: one poll per interval, a tick skipped
  // while the previous poll runs, failures ignored. Each poll's messages go to
  // `onMessages`. A second start while the timer runs does nothing.
  void startPolling(asio::any_io_executor executor,
                    std::function<void(std::vector<IncomingMessage>)> onMessages,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(5000));
  // Stops the timer; a poll already running finishes.
  void stopPolling();
  bool pollingTimerRunning() const { return pollTimer_ != nullptr; }

 private:
  explicit Messenger(MessengerOptions options);

  // The bodies of the queued operations, for use inside a turn.
  Task<std::optional<Json>> sendWithInitBytesInTurn(std::string username, Bytes payloadBytes);
  Task<IncomingMessage> handleIncomingWireInTurn(QueuedMessage message);
  Task<IncomingMessage> handleDataEnvelope(QueuedMessage message, Envelope envelope,
                                           CryptoState state);
  Task<IncomingMessage> handleInitEnvelope(QueuedMessage message, Envelope envelope,
                                           CryptoState state);
  Task<OperationQueue::Turn> takeTurn() { return options_.cryptoStore->queue().enter(); }
  std::string ownDeviceId() const;
  void reportFailure(const QueuedMessage& message, std::string reason);

  static Task<void> pollLoop(std::weak_ptr<Messenger> weak,
                             std::shared_ptr<asio::steady_timer> timer,
                             std::chrono::milliseconds interval,
                             std::function<void(std::vector<IncomingMessage>)> onMessages);
  Task<void> timerPoll(std::function<void(std::vector<IncomingMessage>)> onMessages);

  MessengerOptions options_;
  std::optional<SessionRecord> session_;
  std::shared_ptr<asio::steady_timer> pollTimer_;
  bool polling_ = false;
};

}  // namespace vorna
