#pragma once
// One file of the built front end as the build embeds it: Brotli-compressed
// bytes, the decompressed size, and for scripts the base64 SHA-256 of the
// decompressed bytes (the policy's hash source).
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorna {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-3f2a.js", ...
  const uint8_t* data;
  size_t size;
  size_t rawSize;
  const char* sha256;  // "" for files other than scripts
};

// Provided by the generated source.
std::span<const EmbeddedAsset> embeddedAssets();
// The window's 16 x 16 icon as PNG bytes.
std::span<const uint8_t> embeddedWindowIcon();

}  // namespace vorna
