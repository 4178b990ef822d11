#pragma once
// Test-only replacement of the random source. Lives in vorna_crypto_testing,
// which only tests and benchmarks link: the product always draws from OpenSSL.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "crypto/bytes.h"

namespace vorna {

// Called once per slice (at most 65536 bytes) with the count wanted; must
// return exactly that many bytes.
using RandomSource = std::function<Bytes(std::size_t count)>;

// Installs `source` for every draw while it lives and restores the previous
// source (an outer override, or OpenSSL) when it goes away.
class ScopedRandomOverride {
 public:
  explicit ScopedRandomOverride(RandomSource source);
  ~ScopedRandomOverride();
  ScopedRandomOverride(const ScopedRandomOverride&) = delete;
  ScopedRandomOverride& operator=(const ScopedRandomOverride&) = delete;

 private:
  RandomSource source_;
  const RandomSource* previous_;
};

// A deterministic source for reproducible tests: a counter-mode stream
// seeded by `seed`.
RandomSource deterministicRandomSource(std::uint64_t seed);

}  // namespace vorna
