#pragma once
// The device's crypto record: its identity key, its signed prekey (current and
// retired), the one-time prekey secrets it still holds, and its sessions with
// peer devices. Public keys and signatures are kept as the base64url texts
// that the record and the relay use; secret keys are kept as bytes that wipe
// themselves.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "crypto/secret.h"

namespace vorna {

struct SignedPreKeyEntry {
  std::uint32_t index = 0;
  std::string publicKey;  // base64url, 32 bytes (X25519)
  SecretBytes secret;     // 32 bytes (X25519)
  std::string sig;        // base64url, 64 bytes
  std::string createdAt;  // ISO-8601 UTC with milliseconds
};

struct PeerSession {
  std::string peerIdentityPublic;  // base64url, the peer device's Ed25519 key
  nlohmann::ordered_json ratchet;  // the serialised ratchet session
};

struct CryptoState {
  std::int64_t version = 1;    // written as 1, kept as read
  SecretBytes identitySecret;  // the Ed25519 seed
  std::string identityPublic;  // base64url
  SignedPreKeyEntry signedPreKey;
  // Every earlier signed prekey of this device: public key text → secret.
  std::map<std::string, SecretBytes> retiredSignedPreKeys;
  // One-time prekeys uploaded and not yet used: index → secret.
  std::map<std::uint32_t, SecretBytes> prekeys;
  // The index of the next one-time prekey to generate; only ever grows.
  std::uint64_t nextPrekeyIndex = 0;
  // Peer device id → session.
  std::map<std::string, PeerSession> sessions;
  // Username → the peer device the next message goes to.
  std::map<std::string, std::string> lastDeviceByUser;
};

// Members in the record's fixed order; map keys in ascending order (prekey
// indices numerically).
nlohmann::ordered_json toJson(const CryptoState& state);
// Fails when a member is missing, has the wrong type, or a secret is not
// base64url.
CryptoState cryptoStateFromJson(const nlohmann::ordered_json& json);

}  // namespace vorna
