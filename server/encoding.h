#pragma once
// Text encodings the relay reads and writes: base64url key fields, standard
// base64 envelopes, lower-case hex digests and base32 authenticator secrets.
#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace vorna::relay {

// base64url without padding; trailing "=" is tolerated, any other character
// outside the URL-safe alphabet (including "+" and "/") is refused.
std::optional<Bytes> decodeBase64Url(std::string_view text);
std::string encodeBase64Url(ByteView bytes);

// Standard base64 with padding, as envelopes travel; only checks the form.
bool isStandardBase64(std::string_view text);

std::string toHex(ByteView bytes);
bool isLowerHex(std::string_view text, std::size_t length);

// RFC 4648 base32 (upper-case, no padding) for authenticator secrets.
std::string encodeBase32(ByteView bytes);
std::optional<Bytes> decodeBase32(std::string_view text);

// Percent-encodes everything but the unreserved characters of RFC 3986.
std::string percentEncode(std::string_view text);

}  // namespace vorna::relay
