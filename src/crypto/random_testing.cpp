/*
 * Lets tests swap the random source for a scope and supplies a reproducible SHA-256 counter
 * stream. Overrides nest: each one swaps its own source into the shared pointer and puts the
 * previous one back when destroyed, so they must end in reverse order of creation.
 */
#include "crypto/random_testing.h"

#include <atomic>
#include <stdexcept>

#include "crypto/sha256.h"

namespace vorna {
namespace detail {
extern std::atomic<const RandomSource*> gRandomOverride;
}  // namespace detail

ScopedRandomOverride::ScopedRandomOverride(RandomSource source)
    : source_(std::move(source)), previous_(detail::gRandomOverride.exchange(&source_)) {}

ScopedRandomOverride::~ScopedRandomOverride() {
  detail::gRandomOverride.store(previous_);
}

RandomSource deterministicRandomSource(std::uint64_t seed) {
  // SHA-256(seed || counter) blocks: reproducible, and different seeds give
  // unrelated streams.
  return [seed, counter = std::uint64_t{0}](std::size_t count) mutable {
    Bytes out;
    out.reserve(count + 32);
    while (out.size() < count) {
      std::uint8_t input[16];
      for (int i = 0; i < 8; ++i) {
        input[i] = static_cast<std::uint8_t>(seed >> (8 * i));
        input[8 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
      }
      ++counter;
      Bytes block = sha256(input);
      out.insert(out.end(), block.begin(), block.end());
    }
    // Leftover bytes of the last block are dropped, not kept: a request for 40 bytes uses counters
    // 0 and 1, and the next call starts at counter 2.
    out.resize(count);
    return out;
  };
}

}  // namespace vorna
