/*
 * Lets tests choose which SHA-256 block function the shared atomic pointer holds. The portable one
 * is always available; the SHA extensions one is available only where detail::sha256ShaNiSupported
 * says so.
 */
#include "crypto/sha256_testing.h"

#include <stdexcept>

#include "crypto/sha256_compress.h"

namespace vorna {

bool sha256EngineAvailable(Sha256Engine engine) noexcept {
  return engine == Sha256Engine::portable || detail::sha256ShaNiSupported();
}

ScopedSha256Engine::ScopedSha256Engine(Sha256Engine engine) {
  // Fails before touching the pointer, so an unavailable engine leaves the current choice in
  // place.
  if (!sha256EngineAvailable(engine)) throw std::runtime_error("SHA-256 engine not available");
  detail::Sha256CompressFn chosen = engine == Sha256Engine::portable
                                        ? detail::sha256CompressPortable
                                        : detail::sha256CompressShaNi;
  // exchange hands back the function that was in place, so the destructor restores exactly what
  // this scope replaced.
  previous_ = detail::gSha256Compress.exchange(chosen);
}

ScopedSha256Engine::~ScopedSha256Engine() {
  detail::gSha256Compress.store(previous_);
}

}  // namespace vorna
