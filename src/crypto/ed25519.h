#pragma once
// Ed25519 identity keys: generation and signing through OpenSSL, verification
// by our own arithmetic under the ZIP-215 rules.
#include "crypto/bytes.h"
#include "crypto/keys.h"
#include "crypto/secret.h"

namespace vorna {

// A fresh 32-byte seed from randomBytes and its public key.
KeyPair generateIdentityKeyPair();

// The public key of a 32-byte seed ("Ed25519 seed must be 32 bytes").
Bytes identityPublicKey(ByteView seed);

// Deterministic RFC 8032 signature (64 bytes) of `message` under the seed.
Bytes signEd25519(ByteView seed, ByteView message);

// ZIP-215 verification: non-canonical and small-order A and R are accepted,
// S >= L is refused, k is hashed over R, A and the message as given, and the
// cofactored equation 8(R + kA - SB) = 0 decides. Any malformed input
// (wrong lengths, an undecodable point) answers false; never throws.
bool verifyEd25519(ByteView publicKey, ByteView signature, ByteView message) noexcept;

}  // namespace vorna
