// Sending: one payload to one device of a user, over the session with the
// device that user last used with us, or over a new X3DH session.
#include <stdexcept>

#include "crypto/encoding.h"
#include "crypto/fingerprint.h"
#include "messaging/device_choice.h"
#include "messaging/messenger.h"
#include "protocol/envelope.h"
#include "protocol/x3dh.h"

namespace vorna {
namespace {

// The two relay error codes this file recovers from; every other RelayError propagates.
constexpr std::string_view kRecipientDeviceInvalid = "RECIPIENT_DEVICE_INVALID";
constexpr std::string_view kPrekeysExhausted = "PREKEYS_EXHAUSTED";

// The session with the user's last device, when both entries exist.
const PeerSession* lastSession(const CryptoState& state, const std::string& username,
                               std::string* deviceId = nullptr) {
  // Returns null when the user has no last device, or when that device's session is gone. deviceId
  // is written only when a session is found.
  auto last = state.lastDeviceByUser.find(username);
  if (last == state.lastDeviceByUser.end()) return nullptr;
  auto session = state.sessions.find(last->second);
  if (session == state.sessions.end()) return nullptr;
  if (deviceId != nullptr) *deviceId = last->second;
  return &session->second;
}

}  // namespace

// Sends over the session with the user's last device, or over a new X3DH session when there is
// none. If the relay reports RECIPIENT_DEVICE_INVALID, the session is dropped and the payload is
// sent once more through a new init.
Task<std::optional<Json>> Messenger::sendPayload(std::string username, Payload payload) {
  auto self = shared_from_this();
  auto turn = co_await takeTurn();
  co_await ensureSession();
  // Encoded once; the same bytes serve the init fallback.
  Bytes bytes = encodePayload(payload);
  auto state = co_await loadState();
  std::string deviceId;
  const PeerSession* entry = lastSession(state, username, &deviceId);
  if (entry == nullptr) co_return co_await sendWithInitBytesInTurn(username, std::move(bytes));

  // A local copy of the ratchet: sendDataEnvelope advances this copy by reference, and the stored
  // one changes only at the save below.
  auto ratchet = RatchetSession::deserialize(entry->ratchet);
  bool deviceInvalid = false;
  std::optional<Json> answer;
  try {
    // co_await cannot appear inside a catch handler, so the recovery is flagged here and runs
    // after the try.
    answer = co_await sendDataEnvelope(username, deviceId, bytes, ratchet);
  } catch (const RelayError& error) {
    // Any other relay error, or any non-relay exception, propagates with nothing saved.
    if (error.code != kRecipientDeviceInvalid) throw;
    deviceInvalid = true;
  }
  if (deviceInvalid) {
    // The device is gone: forget its session for good, then open a new one.
    state.sessions.erase(deviceId);
    state.lastDeviceByUser.erase(username);
    co_await options_.cryptoStore->save(state);
    // The init path reloads the record, in which this user now has no preferred device.
    co_return co_await sendWithInitBytesInTurn(username, std::move(bytes));
  }
  // Saved only now that the relay holds the message; after any failure the
  // stored ratchet stays where it was.
  state.sessions.at(deviceId).ratchet = ratchet.serialize();
  co_await options_.cryptoStore->save(state);
  co_return answer;
}

// Always opens a new session, even when one exists; on success it replaces the old one.
Task<std::optional<Json>> Messenger::sendWithInit(std::string username, Payload payload) {
  auto self = shared_from_this();
  auto turn = co_await takeTurn();
  co_await ensureSession();
  co_return co_await sendWithInitBytesInTurn(std::move(username), encodePayload(payload));
}

// Unlike sendWithInit, this does not call ensureSession, and it takes bytes that are already
// encoded.
Task<std::optional<Json>> Messenger::sendWithInitBytes(std::string username, Bytes payloadBytes) {
  auto self = shared_from_this();
  auto turn = co_await takeTurn();
  co_return co_await sendWithInitBytesInTurn(std::move(username), std::move(payloadBytes));
}

Task<std::optional<Json>> Messenger::sendWithInitBytesInTurn(std::string username,
                                                             Bytes payloadBytes) {
  // A fresh load, so it sees anything the caller saved earlier in this turn.
  auto state = co_await loadState();
  auto devices = co_await options_.relay->keys().get(username);
  std::optional<std::string> preferred;
  // Prefers the device this user last used with us, when one is recorded.
  if (auto last = state.lastDeviceByUser.find(username); last != state.lastDeviceByUser.end()) {
    preferred = last->second;
  }
  const DeviceKeyBundle device = chooseDevice(devices, preferred, username);
  // Consumed at the relay before the bundle is checked: a later failure
  // leaves it used up.
  auto prekey = co_await consumeOneTimePrekey(device.id);

  PeerBundle peer;
  peer.identityPublic = decodeKey(device.identityKey);
  peer.signedPreKeyPublic = decodeKey(device.signedPreKey);
  peer.signedPreKeySignature = decodeKey(device.signedPreKeySig);
  // With no one-time prekey, the agreement uses only the identity and signed prekey; the envelope
  // then carries NO_ONE_TIME_PREKEY.
  if (prekey) peer.oneTimePreKeyPublic = decodeKey(prekey->key);
  auto agreement = x3dhInitiate(state.identitySecret, peer);

  // The counterpart of initRecv: our ephemeral secret against the peer's signed prekey.
  auto ratchet = RatchetSession::initSend(agreement.sharedSecret, agreement.ephemeralSecret,
                                          peer.signedPreKeyPublic);
  auto message = ratchet.encrypt(payloadBytes);
  // The receiver finds its prekey secret through the signed prekey carried here (matchSpk) and
  // through the one-time prekey index.
  auto envelope =
      Envelope::init(decodeKey(state.identityPublic), peer.signedPreKeyPublic,
                     prekey ? prekey->keyIndex : NO_ONE_TIME_PREKEY, std::move(message));
  OutgoingMessage outgoing{username, device.id, ownDeviceId(), envelopeToText(envelope)};
  // If sending throws, no session is stored, even though the one-time prekey is already consumed.
  auto answer = co_await options_.relay->messages().send(std::move(outgoing));

  // A new session replaces any earlier one with this device.
  state.sessions.insert_or_assign(device.id, PeerSession{device.identityKey, ratchet.serialize()});
  state.lastDeviceByUser.insert_or_assign(username, device.id);
  co_await options_.cryptoStore->save(state);
  co_return answer;
}

// Takes no turn; it runs inside the caller's turn. encrypt advances the caller's session before
// sending, even if the send then fails.
Task<std::optional<Json>> Messenger::sendDataEnvelope(std::string username, std::string deviceId,
                                                      Bytes payloadBytes, RatchetSession& session) {
  auto self = shared_from_this();
  auto envelope = Envelope::data(session.encrypt(payloadBytes));
  OutgoingMessage outgoing{std::move(username), std::move(deviceId), ownDeviceId(),
                           envelopeToText(envelope)};
  co_return co_await options_.relay->messages().send(std::move(outgoing));
}

// An exhausted device yields nothing, so the init goes ahead without a one-time prekey; any other
// relay error is rethrown.
Task<std::optional<ConsumedPrekey>> Messenger::consumeOneTimePrekey(std::string deviceId) {
  auto self = shared_from_this();
  std::optional<ConsumedPrekey> prekey;
  try {
    prekey = co_await options_.relay->keys().consumePrekey(deviceId);
  } catch (const RelayError& error) {
    if (error.code != kPrekeysExhausted) throw;
  }
  co_return prekey;
}

// Prefers the identity stored with the last device's session. Otherwise it uses the first device
// bundle the relay lists, and fails when the relay lists none.
Task<std::string> Messenger::peerFingerprint(std::string username) {
  auto self = shared_from_this();
  auto turn = co_await takeTurn();
  auto state = co_await loadState();
  if (const PeerSession* entry = lastSession(state, username)) {
    co_return identityFingerprint(decodeKey(entry->peerIdentityPublic));
  }
  auto devices = co_await options_.relay->keys().get(username);
  if (devices.empty()) throw noDevicesError(username);
  co_return identityFingerprint(decodeKey(devices.front().identityKey));
}

// True only when the user has a last device and that device's session still exists.
Task<bool> Messenger::hasSession(std::string username) {
  auto self = shared_from_this();
  auto turn = co_await takeTurn();
  auto state = co_await loadState();
  co_return lastSession(state, username) != nullptr;
}

}  // namespace vorna
