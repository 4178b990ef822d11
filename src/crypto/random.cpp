/*
 * Draws every random byte either from OpenSSL's RAND_bytes or, while a test has installed one,
 * from the override source. Requests are cut into slices of at most 65536 bytes, which keeps the
 * int cast for RAND_bytes in range. The override pointer is read again for every slice.
 */
#include "crypto/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "crypto/encoding.h"
#include "crypto/random_testing.h"

namespace vorna {
namespace detail {

// The override installed by a test, or null for OpenSSL. Only the testing
// library (random_testing.cpp) changes it.
std::atomic<const RandomSource*> gRandomOverride{nullptr};

}  // namespace detail

namespace {

constexpr std::size_t kSliceSize = 65536;

void drawSlice(std::uint8_t* out, std::size_t count) {
  if (const RandomSource* source = detail::gRandomOverride.load()) {
    Bytes bytes = (*source)(count);
    // A source that returns any other count, shorter or longer, throws before anything is copied
    // into the output.
    if (bytes.size() != count) throw std::runtime_error("the random source returned too few bytes");
    std::memcpy(out, bytes.data(), count);
    return;
  }
  if (RAND_bytes(out, static_cast<int>(count)) != 1) {
    throw std::runtime_error("the secure random source is unavailable");
  }
}

}  // namespace

void fillRandom(std::span<std::uint8_t> out) {
  for (std::size_t at = 0; at < out.size(); at += kSliceSize) {
    // For example, 150000 bytes are drawn as slices of 65536, 65536 and 18928.
    drawSlice(out.data() + at, std::min(kSliceSize, out.size() - at));
  }
}

Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  fillRandom(out);
  return out;
}

std::string randomUuid() {
  Bytes bytes = randomBytes(16);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  // The 32 hex digits are split 8-4-4-4-12, which gives 36 characters with four hyphens.
  std::string hex = hexEncode(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace vorna
