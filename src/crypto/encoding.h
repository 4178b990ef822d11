#pragma once
// Conversions between byte strings and the texts and integers of our formats.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "crypto/bytes.h"

namespace vorna {

// Base64 with the URL-safe alphabet and no padding (records, relay key fields).
std::string base64UrlEncode(ByteView bytes);
// Trailing "=" are removed, then the shared lenient decoder runs: an "=" ends
// the input, leftover bits are dropped, any other foreign character fails with
// "bad base64 character".
Bytes base64UrlDecode(std::string_view text);

// Base64 with the standard alphabet, padded with "=" (envelope text, file key).
std::string base64Encode(ByteView bytes);
Bytes base64Decode(std::string_view text);

// Lower-case hex, two digits per byte.
std::string hexEncode(ByteView bytes);
// Reads hex in either case; fails with "bad hex text" on an odd length or a
// character that is not a hex digit.
Bytes hexDecode(std::string_view text);

// The text's UTF-8 bytes (our texts are UTF-8 already), no byte-order mark.
Bytes utf8Encode(std::string_view text);
// Strict UTF-8: malformed, overlong, truncated sequences and encoded
// surrogates fail with "invalid UTF-8"; one leading byte-order mark is dropped.
std::string utf8Decode(ByteView bytes);

Bytes concatBytes(std::initializer_list<ByteView> parts);
template <typename... Parts>
Bytes concatBytes(const Parts&... parts) {
  return concatBytes({ByteView(parts)...});
}

namespace detail {
Bytes writeU32BE(std::uint32_t value);
Bytes writeU64BE(std::uint64_t value);
}  // namespace detail

// Four bytes big-endian; "u32 overflow" for a value outside 0..4294967295.
template <std::integral T>
Bytes u32BE(T value) {
  if (!std::in_range<std::uint32_t>(value)) throw std::runtime_error("u32 overflow");
  return detail::writeU32BE(static_cast<std::uint32_t>(value));
}

// Eight bytes big-endian; "u64 overflow" for a negative value.
template <std::integral T>
Bytes u64BE(T value) {
  if (!std::in_range<std::uint64_t>(value)) throw std::runtime_error("u64 overflow");
  return detail::writeU64BE(static_cast<std::uint64_t>(value));
}

// The caller guarantees 4 (8) bytes at the offset.
std::uint32_t readU32BE(ByteView bytes, std::size_t offset);
std::uint64_t readU64BE(ByteView bytes, std::size_t offset);

// Unequal lengths answer false at once; otherwise every position is visited.
bool constantTimeEqual(ByteView a, ByteView b) noexcept;
bool constantTimeEqualText(std::string_view a, std::string_view b) noexcept;

}  // namespace vorna
