#pragma once
// HMAC-SHA-256 and HKDF-SHA-256 restricted to whole 32-byte blocks.
#include <cstddef>
#include <optional>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/secret.h"

namespace vorna {

// RFC 2104 HMAC-SHA-256; the key and data may have any length.
Bytes hmacSha256(ByteView key, ByteView data);

// RFC 5869 HKDF-SHA-256. An absent salt means 32 zero bytes. `length` must be
// a multiple of 32 from 32 to 8160, else "bad HKDF length".
SecretBytes hkdf(ByteView inputKeyMaterial, std::optional<ByteView> salt, ByteView info,
                 std::size_t length);
// The same with a text label as info (its UTF-8 bytes).
SecretBytes hkdf(ByteView inputKeyMaterial, std::optional<ByteView> salt, std::string_view info,
                 std::size_t length);
inline SecretBytes hkdf(ByteView inputKeyMaterial, std::optional<ByteView> salt, const char* info,
                        std::size_t length) {
  return hkdf(inputKeyMaterial, salt, std::string_view(info), length);
}

}  // namespace vorna
