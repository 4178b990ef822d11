// Receiving: the device's queued envelopes back into payloads. A data envelope
// is opened under the session with its sending device; an init envelope opens
// a new session as X3DH responder. Nothing changes in the crypto record unless
// the envelope decrypts.
#include <charconv>
#include <stdexcept>

#include "crypto/encoding.h"
#include "messaging/identity_change_error.h"
#include "messaging/messenger.h"
#include "protocol/envelope.h"
#include "protocol/x3dh.h"

namespace vorna {

// Compares by base64url text: first against the current signed prekey, then against the retired
// ones, which are keyed by that same text. An init envelope built against a prekey that has since
// been rotated out therefore still opens. No match yields nothing, and handleInitEnvelope refuses
// the envelope.
std::optional<SecretBytes> Messenger::matchSpk(const CryptoState& state, ByteView signedPreKey) {
  std::string text = base64UrlEncode(signedPreKey);
  if (text == state.signedPreKey.publicKey) return state.signedPreKey.secret;
  if (auto retired = state.retiredSignedPreKeys.find(text);
      retired != state.retiredSignedPreKeys.end()) {
    return retired->second;
  }
  return std::nullopt;
}

// The whole batch runs inside the one turn taken here. That is why each message goes through
// handleIncomingWireInTurn and not handleIncomingWire, which takes a turn of its own.
Task<std::vector<IncomingMessage>> Messenger::pollOnce() {
  auto self = shared_from_this();
  auto turn = co_await takeTurn();
  auto session = co_await ensureSession();
  // ensureSession gives the device id; while it is empty, nothing is polled.
  if (session.deviceId.empty())
    throw std::runtime_error("device not set up; call setupDevice() first");
  // Named, not a temporary inside the co_await: g++ 12 can destroy such
  // temporaries twice.
  PollOptions request{options_.pollLimit, session.deviceId};
  // At most options_.pollLimit messages, all of them queued for this device.
  auto queued = co_await options_.relay->messages().poll(std::move(request));

  std::vector<IncomingMessage> handled;
  // Messages are handled one at a time, in the relay's order. Each handler loads the crypto record
  // afresh, so it sees the ratchet that the previous message saved.
  for (auto& message : queued) {
    std::optional<std::string> failure;
    // Only std::exception failures are caught here; anything else ends the whole poll, and the
    // messages not yet handled are dropped from the result.
    try {
      handled.push_back(co_await handleIncomingWireInTurn(message));
    } catch (const std::exception& error) {
      failure = error.what();
    }
    // The relay has handed the message out for good: it is reported and
    // dropped, never retried.
    if (failure) reportFailure(message, std::move(*failure));
  }
  co_return handled;
}

// Without a callback, a failure is dropped unseen.
void Messenger::reportFailure(const QueuedMessage& message, std::string reason) {
  if (!options_.onDecryptFailure) return;
  DecryptFailure failure{message.id, message.senderUsername, message.senderDeviceId,
                         std::move(reason)};
  try {
    options_.onDecryptFailure(failure);
  } catch (const std::exception&) {
    // A failing receiver must not cost the rest of the batch.
  }
}

// The public entry point: it takes its own turn, and self keeps the Messenger alive across every
// suspension.
Task<IncomingMessage> Messenger::handleIncomingWire(QueuedMessage message) {
  auto self = shared_from_this();
  auto turn = co_await takeTurn();
  co_return co_await handleIncomingWireInTurn(std::move(message));
}

Task<IncomingMessage> Messenger::handleIncomingWireInTurn(QueuedMessage message) {
  // Loaded inside the turn, so no other read-change-write can save between this load and the save
  // below.
  auto state = co_await loadState();
  std::optional<Envelope> envelope;
  try {
    envelope = envelopeFromText(message.ciphertext);
  } catch (const std::exception& error) {
    // The prefix tells parse failures apart from decrypt failures in the reason given to
    // onDecryptFailure.
    throw std::runtime_error(std::string("bad envelope: ") + error.what());
  }
  // Every kind other than Data is handled as an init envelope.
  if (envelope->kind == EnvelopeKind::Data) {
    co_return co_await handleDataEnvelope(std::move(message), std::move(*envelope),
                                          std::move(state));
  }
  co_return co_await handleInitEnvelope(std::move(message), std::move(*envelope), std::move(state));
}

Task<IncomingMessage> Messenger::handleDataEnvelope(QueuedMessage message, Envelope envelope,
                                                    CryptoState state) {
  // A message without a sender device id looks for a session stored under the empty key.
  std::string deviceId = message.senderDeviceId.value_or("");
  auto entry = state.sessions.find(deviceId);
  if (entry == state.sessions.end()) {
    throw std::runtime_error("no session for sender device " + deviceId);
  }
  Bytes plaintext;
  std::optional<RatchetSession> ratchet;
  try {
    // The ratchet is deserialized into a copy and decrypted there. The stored entry changes only
    // after decrypt succeeds, so a failed message saves nothing.
    ratchet.emplace(RatchetSession::deserialize(entry->second.ratchet));
    plaintext = ratchet->decrypt(envelope.msg);
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("decrypt failed: ") + error.what());
  }
  entry->second.ratchet = ratchet->serialize();
  // Marks this device as the user's last device, which the send path uses to pick a session.
  state.lastDeviceByUser.insert_or_assign(message.senderUsername, deviceId);
  co_await options_.cryptoStore->save(state);
  // Decoded after the save: a payload we cannot read still moved the session.
  co_return IncomingMessage{message.id, message.senderUsername, deviceId, decodePayload(plaintext)};
}

Task<IncomingMessage> Messenger::handleInitEnvelope(QueuedMessage message, Envelope envelope,
                                                    CryptoState state) {
  std::string deviceId = message.senderDeviceId.value_or("");
  // Encoded the same way as the stored peerIdentityPublic, so the two can be compared as text.
  std::string senderIdentity = base64UrlEncode(envelope.ik);
  // A known device that presents a different identity key is refused before any key work, and the
  // record stays unchanged. The same identity falls through and replaces the session.
  if (auto existing = state.sessions.find(deviceId);
      existing != state.sessions.end() && existing->second.peerIdentityPublic != senderIdentity) {
    throw IdentityChangeError(message.senderUsername, deviceId);
  }
  auto signedPreKeySecret = matchSpk(state, envelope.spk);
  if (!signedPreKeySecret)
    throw std::runtime_error("init envelope references an unknown signed prekey");

  // NO_ONE_TIME_PREKEY marks an envelope built when the relay had no one-time prekey left for this
  // device.
  bool usedOneTimePreKey = envelope.opkIndex != NO_ONE_TIME_PREKEY;
  X3dhResponderInput input;
  if (usedOneTimePreKey) {
    auto prekey = state.prekeys.find(envelope.opkIndex);
    // The index is unknown here, for example because an earlier init that decrypted has already
    // erased it.
    if (prekey == state.prekeys.end()) {
      throw std::runtime_error("one-time prekey " + std::to_string(envelope.opkIndex) +
                               " not found locally");
    }
    input.oneTimePreKeySecret = prekey->second;
  }
  input.identitySecret = state.identitySecret;
  input.signedPreKeySecret = *signedPreKeySecret;
  input.initiatorIdentityPublic = envelope.ik;
  // The initiator's ephemeral key travels as the dh key in the first message's header.
  input.initiatorEphemeralPublic = envelope.msg.dh;
  input.usedOneTimePreKey = usedOneTimePreKey;
  auto sharedSecret = x3dhRespond(input);

  // Mirrors initSend on the sending side: our signed prekey secret against the initiator's
  // ephemeral public key.
  auto ratchet = RatchetSession::initRecv(sharedSecret, *signedPreKeySecret, envelope.msg.dh);
  // If this throws, nothing below runs: the prekey is kept, any earlier session stays, and nothing
  // is saved.
  Bytes plaintext = ratchet.decrypt(envelope.msg);

  // Only now that the envelope decrypted is its one-time prekey used up.
  if (usedOneTimePreKey) state.prekeys.erase(envelope.opkIndex);
  state.sessions.insert_or_assign(deviceId, PeerSession{senderIdentity, ratchet.serialize()});
  state.lastDeviceByUser.insert_or_assign(message.senderUsername, deviceId);
  co_await options_.cryptoStore->save(state);
  co_return IncomingMessage{message.id, message.senderUsername, deviceId, decodePayload(plaintext)};
}

}  // namespace vorna
