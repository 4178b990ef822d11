#pragma once
// The raw identity fingerprint and key text decoding.
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace vorna {

// The key as lower-case hex in groups of 8 digits joined by two blanks
// (78 characters for a 32-byte key).
std::string identityFingerprint(ByteView identityPublicKey);

// base64UrlDecode of a key text; the length is checked by whoever uses it.
Bytes decodeKey(std::string_view text);

}  // namespace vorna
