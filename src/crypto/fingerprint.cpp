/*
 * Turns a public key into grouped hex for people to compare, and decodes base64url key text.
 */
#include "crypto/fingerprint.h"

#include "crypto/encoding.h"

namespace vorna {

std::string identityFingerprint(ByteView identityPublicKey) {
  const std::string hex = hexEncode(identityPublicKey);
  std::string out;
  // A 32-byte key gives 64 digits in eight groups, which need 78 characters, so reserving 80
  // avoids any reallocation.
  out.reserve(hex.size() + hex.size() / 4);
  for (std::size_t at = 0; at < hex.size(); at += 8) {
    if (at > 0) out += "  ";
    out += hex.substr(at, 8);
  }
  return out;
}

Bytes decodeKey(std::string_view text) {
  return base64UrlDecode(text);
}

}  // namespace vorna
