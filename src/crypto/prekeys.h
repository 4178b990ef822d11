#pragma once
// The device's signed prekey and its batches of one-time prekeys.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/secret.h"

namespace vorna {

struct SignedPrekey {
  std::uint32_t index = 0;
  SecretBytes secretKey;  // X25519
  Bytes publicKey;        // X25519
  Bytes signature;        // the identity key's signature over publicKey
  std::string createdAt;  // e.g. 2025-01-31T09:05:07.042Z
};

struct OneTimePrekey {
  std::uint32_t index = 0;
  SecretBytes secretKey;
  Bytes publicKey;
};

// A new X25519 pair signed by the identity seed, stamped with `now`.
SignedPrekey createSignedPrekey(ByteView identitySeed, std::uint32_t index,
                                std::chrono::system_clock::time_point now);
SignedPrekey createSignedPrekey(ByteView identitySeed, std::uint32_t index);

// verifyEd25519 of the prekey's 32 public bytes under the identity key.
bool verifySignedPrekey(ByteView prekeyPublicKey, ByteView signature,
                        ByteView identityPublicKey) noexcept;

// `count` new pairs with indices start, start + 1, ... in that order; fails
// with "prekey index overflow" when the last index would not fit 32 bits.
std::vector<OneTimePrekey> generateOneTimePrekeys(std::uint32_t count, std::uint32_t start);

// ISO-8601 UTC with milliseconds: 2025-01-31T09:05:07.042Z.
std::string isoTimestamp(std::chrono::system_clock::time_point time);

}  // namespace vorna
