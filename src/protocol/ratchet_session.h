#pragma once
// The double ratchet that protects every message after the X3DH agreement.
//
// Every operation is all-or-nothing: when encrypt or decrypt fails, the
// session is exactly as it was before the call, so serialising it afterwards
// gives the stored form back and no key is lost or half-advanced.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/bytes.h"
#include "crypto/secret.h"
#include "protocol/ratchet_message.h"
#include "protocol/skipped_keys.h"

namespace vorna {

// How far one incoming message may move a receiving chain in one step.
inline constexpr std::size_t MAX_SKIP_PER_STEP = 32;
// How many keys of messages not yet received a session keeps.
inline constexpr std::size_t MAX_SKIPPED_KEYS = 2000;

// The stored form: {rk, dhPriv, dhPeer, cks, ckr, ns, nr, pn, skipped} in that
// order, byte fields as unpadded base64url, absent ones as null, skipped keys
// as [ratchet key, message number, message key] triples, oldest first.
using SerializedRatchet = nlohmann::ordered_json;

struct RootKdfOutput {
  SecretBytes rootKey;
  SecretBytes chainKey;
};
struct ChainKdfOutput {
  SecretBytes chainKey;
  SecretBytes messageKey;
};

// HKDF(ikm = DH output, salt = root key, "vrn:root-v1", 64), split in halves.
RootKdfOutput kdfRoot(ByteView rootKey, ByteView dhOutput);
// HKDF(ikm = chain key, salt = chain key, "vrn:chain-v1", 64), split in halves.
ChainKdfOutput kdfChain(ByteView chainKey);
// base64url(ratchet key) + "|" + decimal message number.
std::string skippedKeyId(ByteView ratchetKey, std::uint64_t n);

class RatchetSession {
 public:
  // The initiator: shared secret, its X3DH ephemeral secret, the peer's signed prekey.
  static RatchetSession initSend(ByteView sharedSecret, ByteView ownRatchetSecret,
                                 ByteView peerRatchetPublic);
  // The responder: shared secret, its signed prekey secret, the initiator's ephemeral key.
  static RatchetSession initRecv(ByteView sharedSecret, ByteView ownRatchetSecret,
                                 ByteView peerRatchetPublic);

  RatchetSession(RatchetSession&&) noexcept = default;
  RatchetSession& operator=(RatchetSession&&) noexcept = default;

  // The public key of the own current ratchet secret (computed once per key).
  const Bytes& dhPub() const;

  // Takes the lazy send step when no sending chain exists, then seals the
  // plaintext under the next message key with a fresh random IV.
  RatchetMessage encrypt(ByteView plaintext);
  // Uses a stored key, or moves the receiving chain (and the root, for a new
  // ratchet key) up to the message; an authentication failure is
  // "AES-GCM authentication failed".
  Bytes decrypt(const RatchetMessage& message);

  SerializedRatchet serialize() const;
  // Fails with "invalid serialized ratchet session" for a value of the wrong
  // shape and with "bad base64 character" for a broken byte field.
  static RatchetSession deserialize(const SerializedRatchet& stored);

  std::size_t skippedKeyCount() const { return skipped_.size(); }

 private:
  RatchetSession() : skipped_(MAX_SKIPPED_KEYS) {}
  static RatchetSession init(ByteView sharedSecret, ByteView ownRatchetSecret,
                             ByteView peerRatchetPublic, bool sending);

  SecretBytes rk_;
  SecretBytes dhPriv_;
  mutable std::optional<Bytes> dhPub_;  // cache of x25519PublicKey(dhPriv_)
  std::optional<Bytes> dhPeer_;
  std::optional<SecretBytes> cks_;
  std::optional<SecretBytes> ckr_;
  // Wider than the wire's 32 bits so that running past 4294967295 fails with
  // "u32 overflow" when the header is written instead of wrapping to 0.
  std::uint64_t ns_ = 0;
  std::uint64_t nr_ = 0;
  std::uint64_t pn_ = 0;
  SkippedKeys skipped_;
};

}  // namespace vorna
