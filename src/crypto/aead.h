#pragma once
// AES-256-GCM with a 12-byte IV and a 16-byte tag kept apart from the ciphertext.
#include <optional>

#include "crypto/bytes.h"

namespace vorna {

struct GcmOutput {
  Bytes iv;   // 12 bytes
  Bytes ct;   // as long as the plaintext
  Bytes tag;  // 16 bytes
};

// The same three parts as views into a caller's buffer (a parsed wire format).
struct GcmView {
  ByteView iv;
  ByteView ct;
  ByteView tag;
};

// Encrypts under a 32-byte key ("AES-256 requires a 32-byte key" otherwise).
// Without an IV a fresh random one is drawn; every caller leaves it absent.
GcmOutput aesGcmEncrypt(ByteView key, ByteView plaintext,
                        std::optional<ByteView> associatedData = std::nullopt,
                        std::optional<ByteView> iv = std::nullopt);

// Decrypts and checks the tag; a wrong key, IV, ciphertext, tag or associated
// data fails with "AES-GCM authentication failed" and releases no plaintext.
// An empty and an absent associated data are the same.
Bytes aesGcmDecrypt(ByteView key, const GcmView& sealed,
                    std::optional<ByteView> associatedData = std::nullopt);
Bytes aesGcmDecrypt(ByteView key, const GcmOutput& sealed,
                    std::optional<ByteView> associatedData = std::nullopt);

}  // namespace vorna
