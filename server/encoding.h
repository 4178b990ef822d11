#pragma once
// Text encodings of the relay beyond those of crypto/encoding.h: hex digest
// checks, base32 authenticator secrets and percent-encoding.
#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace vorna::relay {

bool isLowerHex(std::string_view text, std::size_t length);

// RFC 4648 base32 (upper-case, no padding) for authenticator secrets.
std::string encodeBase32(ByteView bytes);
std::optional<Bytes> decodeBase32(std::string_view text);

// Percent-encodes everything but the unreserved characters of RFC 3986.
std::string percentEncode(std::string_view text);

}  // namespace vorna::relay
