#pragma once
// Incremental SHA-256 for data that arrives in pieces.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/bytes.h"

namespace vorna {

class Sha256 {
 public:
  Sha256() noexcept;

  // Whole 64-byte blocks are compressed straight from `data`; only a partial
  // block is kept in the buffer.
  Sha256& update(ByteView data) noexcept;

  // The digest of everything given so far. Leaves the hasher as it was, so
  // more data may follow.
  Bytes digest() const;
  std::string hexDigest() const;

 private:
  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buf_{};
  std::size_t bufLen_ = 0;
  std::uint64_t totalBits_ = 0;
};

// One-shot SHA-256 of a byte string.
Bytes sha256(ByteView data);

}  // namespace vorna
