#pragma once
// Secret key material: a byte string that overwrites itself when it goes away.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/bytes.h"

namespace vorna {

// Overwrites memory in a way the optimiser cannot drop.
void secureWipe(void* data, std::size_t size) noexcept;

// Owns its bytes and wipes them on destruction, on assignment and on clear().
// It never grows in place, so no stale copy of the bytes is left behind in a
// freed buffer. Converts to ByteView for the functions that read keys.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  // Takes over the buffer of `bytes` without copying it.
  explicit SecretBytes(Bytes&& bytes) noexcept : bytes_(std::move(bytes)) {}

  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) {
      clear();
      bytes_ = other.bytes_;
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      clear();
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }
  ~SecretBytes() { clear(); }

  void clear() noexcept {
    secureWipe(bytes_.data(), bytes_.size());
    bytes_.clear();
    bytes_.shrink_to_fit();
  }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
  const std::uint8_t* begin() const noexcept { return bytes_.data(); }
  const std::uint8_t* end() const noexcept { return bytes_.data() + bytes_.size(); }

  ByteView view() const noexcept { return {bytes_.data(), bytes_.size()}; }
  operator ByteView() const noexcept { return view(); }

  // A plain copy for a caller that must hand the bytes on (e.g. to encode a
  // record); the caller then owns an unwiped copy.
  Bytes copyOut() const { return bytes_; }

  // Equality that takes the same time wherever the first difference is.
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept;

 private:
  Bytes bytes_;
};

}  // namespace vorna
