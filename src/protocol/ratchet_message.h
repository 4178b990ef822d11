#pragma once
// A ratchet message on the wire: the 40-byte header (sender's ratchet key,
// previous chain length, message number) followed by the AES-GCM parts.
// The grammar is in wire_format.md.
#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/bytes.h"

namespace vorna {

inline constexpr std::size_t RATCHET_KEY_SIZE = 32;
inline constexpr std::size_t RATCHET_HEADER_SIZE = 40;
inline constexpr std::size_t RATCHET_IV_SIZE = 12;
inline constexpr std::size_t RATCHET_TAG_SIZE = 16;
inline constexpr std::size_t RATCHET_MESSAGE_MIN_SIZE =
    RATCHET_HEADER_SIZE + RATCHET_IV_SIZE + RATCHET_TAG_SIZE;  // 68: empty ciphertext
// "VRNH1" followed by the header bytes.
inline constexpr std::size_t RATCHET_ASSOCIATED_DATA_SIZE = 5 + RATCHET_HEADER_SIZE;

struct RatchetHeader {
  Bytes dh;  // the sender's current ratchet public key, 32 bytes
  std::uint32_t pn = 0;
  std::uint32_t n = 0;
};

struct RatchetMessage {
  Bytes dh;
  std::uint32_t pn = 0;
  std::uint32_t n = 0;
  Bytes iv;   // 12 bytes
  Bytes ct;   // may be empty
  Bytes tag;  // 16 bytes

  RatchetHeader header() const { return {dh, pn, n}; }
  bool operator==(const RatchetMessage&) const = default;
};

// The fixed-size fields must have their sizes (std::invalid_argument otherwise:
// that is a programming error, never bad input from a peer).
Bytes encodeRatchetHeader(const RatchetHeader& header);
Bytes encodeRatchetMessage(const RatchetMessage& message);
// Fewer than 68 bytes fail with "ratchet message too short".
RatchetMessage decodeRatchetMessage(ByteView bytes);

// What every message authenticates besides its ciphertext: "VRNH1" || header.
std::array<std::uint8_t, RATCHET_ASSOCIATED_DATA_SIZE> ratchetAssociatedData(ByteView dh,
                                                                             std::uint32_t pn,
                                                                             std::uint32_t n);

}  // namespace vorna
