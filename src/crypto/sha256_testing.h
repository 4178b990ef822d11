#pragma once
#include "crypto/sha256_compress.h"
// Test-only choice of the SHA-256 block function, so that every path runs.

namespace vorna {

enum class Sha256Engine { portable, shaExtensions };

bool sha256EngineAvailable(Sha256Engine engine) noexcept;

// Uses `engine` while it lives, then restores the previous choice.
class ScopedSha256Engine {
 public:
  explicit ScopedSha256Engine(Sha256Engine engine);
  ~ScopedSha256Engine();
  ScopedSha256Engine(const ScopedSha256Engine&) = delete;
  ScopedSha256Engine& operator=(const ScopedSha256Engine&) = delete;

 private:
  detail::Sha256CompressFn previous_;
};

}  // namespace vorna
