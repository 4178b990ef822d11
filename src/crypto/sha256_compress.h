#pragma once
// The SHA-256 block functions behind Sha256 (internal to the crypto library).
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vorna::detail {

// Folds `blockCount` consecutive 64-byte blocks into the eight state words.
using Sha256CompressFn = void (*)(std::uint32_t* state, const std::uint8_t* blocks,
                                  std::size_t blockCount);

void sha256CompressPortable(std::uint32_t* state, const std::uint8_t* blocks,
                            std::size_t blockCount);

// The SHA extensions path; only callable when sha256ShaNiSupported().
void sha256CompressShaNi(std::uint32_t* state, const std::uint8_t* blocks, std::size_t blockCount);
bool sha256ShaNiSupported() noexcept;

// The block function every hasher uses, chosen once from the processor's
// features; tests switch it to run each path.
extern std::atomic<Sha256CompressFn> gSha256Compress;

}  // namespace vorna::detail
