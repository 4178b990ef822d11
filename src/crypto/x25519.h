#pragma once
// X25519 key agreement and the conversion of Ed25519 identity keys.
#include "crypto/bytes.h"
#include "crypto/keys.h"
#include "crypto/secret.h"

namespace vorna {

// 32 fresh random bytes as the secret and X25519(secret, 9) as the public key.
KeyPair generateX25519KeyPair();

// X25519(secret, 9) for a 32-byte secret ("X25519 secret key must be 32 bytes").
Bytes x25519PublicKey(ByteView secretKey);

// X25519(own secret, peer public). Refuses, with "invalid private or public
// key received", keys that are not 32 bytes, a peer u (bit 255 masked, read
// modulo p) of 0, 1, p - 1 or a point of order 8, and an all-zero result.
SecretBytes x25519SharedSecret(ByteView secretKey, ByteView peerPublicKey);

// The Montgomery u = (1 + y) / (1 - y) of a strictly decoded Ed25519 public
// key; fails with "invalid Ed25519 public key" for a key that is not 32 bytes,
// does not decode canonically, or is the neutral element.
Bytes edPublicToX25519(ByteView edPublicKey);

// The clamped first half of SHA-512(seed): the X25519 secret matching
// edPublicToX25519 of the seed's public key ("Ed25519 seed must be 32 bytes").
SecretBytes edSecretToX25519(ByteView seed);

}  // namespace vorna
