/*
 * Derives the X3DH shared secret on both sides. The initiator combines its identity and a fresh
 * ephemeral key with the responder's identity, signed prekey and optional one-time prekey. The
 * responder repeats the same three or four X25519 computations with the secret halves swapped.
 * Both feed them to x3dhKdf in the same order with the initiator's identity key first, so matching
 * inputs give the same 32 bytes.
 */
#include "protocol/x3dh.h"

#include <stdexcept>
#include <string_view>

#include "crypto/ed25519.h"
#include "crypto/encoding.h"
#include "crypto/kdf.h"
#include "crypto/prekeys.h"
#include "crypto/x25519.h"

namespace vorna {
namespace {

constexpr std::string_view kInfoLabel = "VRN_X3DH_v1";
constexpr std::size_t kSecretLength = 32;

}  // namespace

SecretBytes x3dhKdf(ByteView dh1, ByteView dh2, ByteView dh3, std::optional<ByteView> dh4,
                    ByteView initiatorIdentityPublic, ByteView responderIdentityPublic) {
  // Wraps the joined bytes without copying them, so they are wiped after use.
  const SecretBytes keyMaterial(dh4 ? concatBytes(dh1, dh2, dh3, *dh4)
                                    : concatBytes(dh1, dh2, dh3));
  // Binding both identity keys into info means the same DH outputs under other identities give
  // another secret.
  const Bytes info =
      concatBytes(asBytes(kInfoLabel), initiatorIdentityPublic, responderIdentityPublic);
  return hkdf(keyMaterial, std::nullopt, ByteView(info), kSecretLength);
}

X3dhInitiatorResult x3dhInitiate(ByteView identitySeed, const PeerBundle& peer) {
  if (!verifySignedPrekey(peer.signedPreKeyPublic, peer.signedPreKeySignature,
                          peer.identityPublic)) {
    throw std::runtime_error("signed prekey signature does not verify against peer identity key");
  }
  KeyPair ephemeral = generateX25519KeyPair();
  const SecretBytes ownIdentity = edSecretToX25519(identitySeed);
  const Bytes peerIdentity = edPublicToX25519(peer.identityPublic);

  // Each value equals one of the responder's computations with the roles swapped, since DH(a, B) =
  // DH(b, A) for X25519.
  const SecretBytes dh1 = x25519SharedSecret(ownIdentity, peer.signedPreKeyPublic);
  const SecretBytes dh2 = x25519SharedSecret(ephemeral.secretKey, peerIdentity);
  const SecretBytes dh3 = x25519SharedSecret(ephemeral.secretKey, peer.signedPreKeyPublic);
  std::optional<SecretBytes> dh4;
  if (peer.oneTimePreKeyPublic) {
    dh4 = x25519SharedSecret(ephemeral.secretKey, *peer.oneTimePreKeyPublic);
  }

  X3dhInitiatorResult result;
  result.sharedSecret = x3dhKdf(dh1, dh2, dh3, dh4 ? std::optional<ByteView>(*dh4) : std::nullopt,
                                identityPublicKey(identitySeed), peer.identityPublic);
  result.ephemeralPublic = std::move(ephemeral.publicKey);
  // The ephemeral secret is returned so it can serve as the ratchet secret for initSend.
  // usedOneTimePreKey tells the responder to add DH4.
  result.ephemeralSecret = std::move(ephemeral.secretKey);
  result.usedOneTimePreKey = dh4.has_value();
  return result;
}

SecretBytes x3dhRespond(const X3dhResponderInput& input) {
  if (!input.signedPreKeySecret) throw std::runtime_error("signed prekey not found locally");
  const SecretBytes ownIdentity = edSecretToX25519(input.identitySecret);
  const Bytes peerIdentity = edPublicToX25519(input.initiatorIdentityPublic);
  const SecretBytes& signedPreKey = *input.signedPreKeySecret;

  const SecretBytes dh1 = x25519SharedSecret(signedPreKey, peerIdentity);
  const SecretBytes dh2 = x25519SharedSecret(ownIdentity, input.initiatorEphemeralPublic);
  const SecretBytes dh3 = x25519SharedSecret(signedPreKey, input.initiatorEphemeralPublic);
  std::optional<SecretBytes> dh4;
  // If the flag is set but the secret is missing, DH4 is left out and the result differs from the
  // initiator's.
  if (input.usedOneTimePreKey && input.oneTimePreKeySecret) {
    dh4 = x25519SharedSecret(*input.oneTimePreKeySecret, input.initiatorEphemeralPublic);
  }
  return x3dhKdf(dh1, dh2, dh3, dh4 ? std::optional<ByteView>(*dh4) : std::nullopt,
                 input.initiatorIdentityPublic, identityPublicKey(input.identitySecret));
}

}  // namespace vorna
