#pragma once
// Two ratchet sessions that share a secret, as X3DH leaves them: the
// initiator's ratchet key is its ephemeral key, the responder's its signed prekey.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/random.h"
#include "crypto/secret.h"
#include "crypto/x25519.h"
#include "protocol/ratchet_session.h"

namespace vorna::testing {

struct SessionPair {
  RatchetSession alice;  // initiator
  RatchetSession bob;    // responder
  Bytes aliceFirstRatchetKey;
  Bytes bobSignedPrekey;
};

inline SessionPair freshSessions() {
  const SecretBytes sharedSecret(randomBytes(32));
  KeyPair signedPrekey = generateX25519KeyPair();
  KeyPair ephemeral = generateX25519KeyPair();
  return {RatchetSession::initSend(sharedSecret, ephemeral.secretKey, signedPrekey.publicKey),
          RatchetSession::initRecv(sharedSecret, signedPrekey.secretKey, ephemeral.publicKey),
          ephemeral.publicKey, signedPrekey.publicKey};
}

inline Bytes numbered(std::string_view label, std::uint64_t i) {
  return toBytes(std::string(label) + " #" + std::to_string(i));
}

inline Bytes pattern(std::uint8_t start, std::size_t size = 32) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(start + i);
  return out;
}

}  // namespace vorna::testing
