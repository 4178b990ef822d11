/*
 * Lays out a ratchet message byte by byte: the 32-byte ratchet key, pn and n as 4-byte big-endian
 * numbers, the 12-byte IV, the ciphertext, and the 16-byte tag at the very end. Encoding checks
 * the fixed-size fields and throws std::invalid_argument. Decoding checks only the minimum length,
 * takes the tag from the end and gives the ciphertext whatever lies between. The same header
 * writer builds the associated data, so a message authenticates exactly its encoded header behind
 * the tag text.
 */
#include "protocol/ratchet_message.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "crypto/encoding.h"

namespace vorna {
namespace {

// Five bytes, which is the 5 in RATCHET_ASSOCIATED_DATA_SIZE, giving 45 bytes in all.
constexpr std::string_view kHeaderTag = "VRNH1";
// These give offsets 32 for pn, 36 for n, 40 for the IV and 52 for the ciphertext.
constexpr std::size_t kPnOffset = RATCHET_KEY_SIZE;
constexpr std::size_t kNOffset = kPnOffset + 4;
constexpr std::size_t kIvOffset = RATCHET_HEADER_SIZE;
constexpr std::size_t kCtOffset = kIvOffset + RATCHET_IV_SIZE;

void requireSize(ByteView field, std::size_t size, const char* what) {
  if (field.size() != size) throw std::invalid_argument(what);
}

std::uint8_t* putU32BE(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
  return out + 4;
}

// Returns the position just after the 40 header bytes, so callers can keep writing from there.
std::uint8_t* putHeader(std::uint8_t* out, ByteView dh, std::uint32_t pn, std::uint32_t n) {
  requireSize(dh, RATCHET_KEY_SIZE, "ratchet key must be 32 bytes");
  out = std::copy(dh.begin(), dh.end(), out);
  out = putU32BE(out, pn);
  return putU32BE(out, n);
}

}  // namespace

Bytes encodeRatchetHeader(const RatchetHeader& header) {
  Bytes out(RATCHET_HEADER_SIZE);
  putHeader(out.data(), header.dh, header.pn, header.n);
  return out;
}

Bytes encodeRatchetMessage(const RatchetMessage& message) {
  requireSize(message.iv, RATCHET_IV_SIZE, "ratchet message IV must be 12 bytes");
  requireSize(message.tag, RATCHET_TAG_SIZE, "ratchet message tag must be 16 bytes");
  Bytes out(RATCHET_MESSAGE_MIN_SIZE + message.ct.size());
  std::uint8_t* at = putHeader(out.data(), message.dh, message.pn, message.n);
  at = std::copy(message.iv.begin(), message.iv.end(), at);
  at = std::copy(message.ct.begin(), message.ct.end(), at);
  std::copy(message.tag.begin(), message.tag.end(), at);
  return out;
}

RatchetMessage decodeRatchetMessage(ByteView bytes) {
  if (bytes.size() < RATCHET_MESSAGE_MIN_SIZE) {
    throw std::runtime_error("ratchet message too short");
  }
  // Example: 100 bytes give ciphertext 52..84 (32 bytes) and tag 84..100; at exactly 68 bytes the
  // ciphertext is empty.
  const std::size_t tagOffset = bytes.size() - RATCHET_TAG_SIZE;
  auto slice = [&](std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + from, bytes.begin() + to);
  };
  RatchetMessage message;
  message.dh = slice(0, RATCHET_KEY_SIZE);
  message.pn = readU32BE(bytes, kPnOffset);
  message.n = readU32BE(bytes, kNOffset);
  message.iv = slice(kIvOffset, kCtOffset);
  message.ct = slice(kCtOffset, tagOffset);
  message.tag = slice(tagOffset, bytes.size());
  return message;
}

std::array<std::uint8_t, RATCHET_ASSOCIATED_DATA_SIZE> ratchetAssociatedData(ByteView dh,
                                                                             std::uint32_t pn,
                                                                             std::uint32_t n) {
  std::array<std::uint8_t, RATCHET_ASSOCIATED_DATA_SIZE> out{};
  std::uint8_t* at = std::copy(kHeaderTag.begin(), kHeaderTag.end(), out.data());
  putHeader(at, dh, pn, n);
  return out;
}

}  // namespace vorna
