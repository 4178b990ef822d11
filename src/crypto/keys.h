#pragma once
// Key pair types shared by the Ed25519 and X25519 operations.
#include "crypto/bytes.h"
#include "crypto/secret.h"

namespace vorna {

// Ed25519: secretKey is the 32-byte seed (never the expanded key).
// X25519: secretKey is the 32 random bytes as drawn, unclamped.
struct KeyPair {
  SecretBytes secretKey;
  Bytes publicKey;
};

}  // namespace vorna
