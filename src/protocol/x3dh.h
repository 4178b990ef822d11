#pragma once
// X3DH key agreement: the first shared secret between two devices, from the
// initiator's identity key and the keys the relay publishes for the responder.
// Identity keys are Ed25519 and take part in the Diffie-Hellman steps in
// X25519 form; the initiator's ephemeral key doubles as its first ratchet key.
#include <optional>

#include "crypto/bytes.h"
#include "crypto/secret.h"

namespace vorna {

// What the initiator knows of the responder's device.
struct PeerBundle {
  Bytes identityPublic;         // Ed25519
  Bytes signedPreKeyPublic;     // X25519
  Bytes signedPreKeySignature;  // the identity key's signature over signedPreKeyPublic
  std::optional<Bytes> oneTimePreKeyPublic;
};

struct X3dhInitiatorResult {
  SecretBytes sharedSecret;
  Bytes ephemeralPublic;
  SecretBytes ephemeralSecret;
  bool usedOneTimePreKey = false;
};

struct X3dhResponderInput {
  SecretBytes identitySecret;  // own Ed25519 seed
  std::optional<SecretBytes> signedPreKeySecret;
  std::optional<SecretBytes> oneTimePreKeySecret;
  Bytes initiatorIdentityPublic;   // Ed25519
  Bytes initiatorEphemeralPublic;  // X25519, the dh of the first message's header
  bool usedOneTimePreKey = false;
};

// Checks the signed prekey's signature before anything else: a bundle that
// does not verify fails with "signed prekey signature does not verify against
// peer identity key" and no key is generated.
X3dhInitiatorResult x3dhInitiate(ByteView identitySeed, const PeerBundle& peer);

// Fails with "signed prekey not found locally" without a signed prekey secret.
// The one-time prekey enters only when the flag is set and its secret is given.
SecretBytes x3dhRespond(const X3dhResponderInput& input);

// HKDF(DH1 || DH2 || DH3 [|| DH4], no salt, "VRN_X3DH_v1" || IK_A || IK_B, 32),
// the identity keys in Ed25519 form, the initiator's first.
SecretBytes x3dhKdf(ByteView dh1, ByteView dh2, ByteView dh3, std::optional<ByteView> dh4,
                    ByteView initiatorIdentityPublic, ByteView responderIdentityPublic);

}  // namespace vorna
