/*
 * Conversions between bytes and text, plus small byte helpers. The two base64 forms share one
 * encoder, which takes an alphabet, and one decoder, which takes a reverse table built at compile
 * time. Hex is written in lower case, and UTF-8 is checked strictly before it becomes a string.
 * Alongside sit concatenation, big-endian integers and a comparison that visits every byte when
 * the lengths match. The decoders throw std::runtime_error on foreign characters.
 */
#include "crypto/encoding.h"

#include <array>
#include <cstring>

namespace vorna {
namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Character -> value, or -1 for a character outside the alphabet.
using DecodeTable = std::array<std::int8_t, 256>;

// Every byte outside the alphabet stays -1, so the decoder can tell it apart from the value 0.
constexpr DecodeTable makeDecodeTable(std::string_view alphabet) {
  DecodeTable table{};
  for (auto& entry : table) entry = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr DecodeTable kStandardTable = makeDecodeTable(kStandardAlphabet);
constexpr DecodeTable kUrlTable = makeDecodeTable(kUrlAlphabet);

std::string encodeBase64(ByteView bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Four characters per started group of three bytes: 5 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One leftover byte gives two characters (6 bits, then 2 bits padded with four zeros). Two
  // leftover bytes give three, their 16 bits shifted left by 2 to fill 18. Padding then adds "=="
  // or "=" only when pad is set.
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = bytes[i];
    out += alphabet[v >> 2];
    out += alphabet[(v & 3) << 4];
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 10) | (std::uint32_t{bytes[i + 1]} << 2);
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (pad) {
    while (out.size() % 4 != 0) out += '=';
  }
  return out;
}

// The shared lenient decoder: "=" ends the input, bits that do not fill a
// byte at the end are dropped unseen.
Bytes decodeBase64(std::string_view text, const DecodeTable& table) {
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    std::int8_t value = table[static_cast<unsigned char>(c)];
    if (value < 0) throw std::runtime_error("bad base64 character");
    // Fewer than 8 bits are left after each step, so with 6 new ones at most 12 are ever needed.
    // The 14-bit mask keeps them and drops older bits.
    accumulator = ((accumulator << 6) | static_cast<std::uint32_t>(value)) & 0x3fff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The emitted byte is the top 8 of the held bits, and the lower bits wait for the next
      // character. After two characters, 12 bits are held, one byte leaves and 4 bits remain.
      out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the UTF-8 sequence starting at `i`, or 0 when it is not a valid,
// shortest-form, non-surrogate sequence (the WHATWG decoder's fatal mode).
std::size_t validSequenceLength(ByteView bytes, std::size_t i) {
  std::uint8_t lead = bytes[i];
  if (lead < 0x80) return 1;
  std::size_t needed;
  std::uint8_t lower = 0x80, upper = 0xBF;
  // Lead bytes C0, C1 and F5 to FF, and bare continuation bytes 80 to BF, fall to the last branch
  // and are invalid.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;  // overlong
    if (lead == 0xED) upper = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;  // overlong
    if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // The sequence needs bytes up to index i + needed, and that index must lie inside the view.
  if (i + needed >= bytes.size()) return 0;  // truncated
  for (std::size_t k = 1; k <= needed; ++k) {
    std::uint8_t b = bytes[i + k];
    // Only the first continuation byte has a narrowed range, and later ones allow 80 to BF. ED A0
    // 80 fails because A0 is above 9F.
    std::uint8_t lo = k == 1 ? lower : 0x80;
    std::uint8_t hi = k == 1 ? upper : 0xBF;
    if (b < lo || b > hi) return 0;
  }
  return needed + 1;
}

}  // namespace

std::string base64UrlEncode(ByteView bytes) {
  return encodeBase64(bytes, kUrlAlphabet, false);
}

Bytes base64UrlDecode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  return decodeBase64(text, kUrlTable);
}

std::string base64Encode(ByteView bytes) {
  return encodeBase64(bytes, kStandardAlphabet, true);
}

// Padding is not required here, so unpadded standard base64 decodes the same as padded.
Bytes base64Decode(std::string_view text) {
  return decodeBase64(text, kStandardTable);
}

std::string hexEncode(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

Bytes hexDecode(std::string_view text) {
  // Odd lengths are refused before anything is allocated, and a non-digit in either half of a pair
  // fails the whole call.
  if (text.size() % 2 != 0) throw std::runtime_error("bad hex text");
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hexValue(text[2 * i]);
    int lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) throw std::runtime_error("bad hex text");
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

Bytes utf8Encode(std::string_view text) {
  return toBytes(text);
}

std::string utf8Decode(ByteView bytes) {
  // Every sequence is validated before the string is built, so invalid input never yields partial
  // text.
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = validSequenceLength(bytes, i);
    if (length == 0) throw std::runtime_error("invalid UTF-8");
    i += length;
  }
  std::size_t start = 0;
  // A leading EF BB BF passes validation as an ordinary three-byte sequence and is dropped only
  // here, once.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) start = 3;
  return std::string(asText(bytes.subspan(start)));
}

Bytes concatBytes(std::initializer_list<ByteView> parts) {
  std::size_t total = 0;
  for (ByteView part : parts) total += part.size();
  Bytes out(total);
  std::size_t at = 0;
  for (ByteView part : parts) {
    // Empty parts are skipped, since an empty view's data pointer may be null.
    if (!part.empty()) std::memcpy(out.data() + at, part.data(), part.size());
    at += part.size();
  }
  return out;
}

namespace detail {

Bytes writeU32BE(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes writeU64BE(std::uint64_t value) {
  Bytes out(8);
  // Fills from the last byte backward, taking the low 8 bits each time, so the first byte is the
  // most significant.
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
  return out;
}

}  // namespace detail

std::uint32_t readU32BE(ByteView bytes, std::size_t offset) {
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

std::uint64_t readU64BE(ByteView bytes, std::size_t offset) {
  return (std::uint64_t{readU32BE(bytes, offset)} << 32) | readU32BE(bytes, offset + 4);
}

bool constantTimeEqual(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  // Differences are collected with OR and tested only after the loop, so there is no early exit at
  // the first differing byte.
  volatile std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
  return difference == 0;
}

bool constantTimeEqualText(std::string_view a, std::string_view b) noexcept {
  return constantTimeEqual(asBytes(a), asBytes(b));
}

}  // namespace vorna
