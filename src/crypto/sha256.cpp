/*
 * Implements SHA-256 as a streaming hasher that buffers only a partial block, plus a one-shot
 * helper. Every compression goes through the shared pointer gSha256Compress. It starts as a
 * chooser: the first call picks the SHA extensions path or the portable one from CPU features and
 * installs it, so later calls go straight there. The hasher keeps eight state words, a 64-byte
 * buffer and the running bit count, and digest pads a copy so hashing can continue.
 */
#include "crypto/sha256.h"

#include <cstring>

#include "crypto/encoding.h"
#include "crypto/sha256_compress.h"

namespace vorna {
namespace detail {
namespace {

constexpr std::uint32_t rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// The first call picks the block function from the processor's features and
// installs it; being constant-initialised, this works even during static
// initialisation of other files.
void chooseAndCompress(std::uint32_t* state, const std::uint8_t* blocks, std::size_t blockCount) {
  Sha256CompressFn chosen = sha256ShaNiSupported() ? sha256CompressShaNi : sha256CompressPortable;
  Sha256CompressFn expected = chooseAndCompress;
  // Only the chooser itself is replaced. If another thread or a test has already installed a
  // function, that one stays, and this call still compresses with its own pick.
  gSha256Compress.compare_exchange_strong(expected, chosen);
  chosen(state, blocks, blockCount);
}

}  // namespace

constinit std::atomic<Sha256CompressFn> gSha256Compress{chooseAndCompress};

void sha256CompressPortable(std::uint32_t* state, const std::uint8_t* blocks,
                            std::size_t blockCount) {
  for (; blockCount > 0; --blockCount, blocks += 64) {
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t)
      w[t] = readU32BE(ByteView(blocks, 64), static_cast<std::size_t>(4 * t));
    for (int t = 16; t < 64; ++t) {
      std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                         kRoundConstants[t] + w[t];
      std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

}  // namespace detail

namespace {

void compress(std::uint32_t* state, const std::uint8_t* blocks, std::size_t blockCount) {
  detail::gSha256Compress.load(std::memory_order_relaxed)(state, blocks, blockCount);
}

}  // namespace

Sha256::Sha256() noexcept
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

Sha256& Sha256::update(ByteView data) noexcept {
  if (data.empty()) return *this;  // (an empty view may carry a null pointer)
  totalBits_ += static_cast<std::uint64_t>(data.size()) * 8;
  const std::uint8_t* in = data.data();
  std::size_t left = data.size();
  if (bufLen_ > 0) {
    std::size_t take = std::min(left, buf_.size() - bufLen_);
    std::memcpy(buf_.data() + bufLen_, in, take);
    bufLen_ += take;
    in += take;
    left -= take;
    // A buffer that is still short means all the input went into it, so there is nothing left to
    // process.
    if (bufLen_ < buf_.size()) return *this;
    compress(h_.data(), buf_.data(), 1);
    bufLen_ = 0;
  }
  if (left >= 64) {
    // With an empty buffer, 200 bytes compress three blocks (192 bytes) straight from the input
    // and leave 8 bytes for the buffer.
    compress(h_.data(), in, left / 64);
    in += left / 64 * 64;
    left %= 64;
  }
  if (left > 0) {
    std::memcpy(buf_.data(), in, left);
    bufLen_ = left;
  }
  return *this;
}

Bytes Sha256::digest() const {
  // Pad into a scratch buffer and a copy of the state, so the hasher itself
  // can take more data afterwards.
  std::uint8_t padding[128] = {};
  // The 0x80 marker and the 8 length bytes need 9 free bytes. With 55 buffered bytes they fit
  // exactly into 64; with 56 or more a second block is needed.
  std::size_t paddedLength = bufLen_ < 56 ? 64 : 128;
  std::memcpy(padding, buf_.data(), bufLen_);
  padding[bufLen_] = 0x80;
  // The bit count goes big-endian into the last 8 bytes of the padding.
  for (int i = 0; i < 8; ++i) {
    padding[paddedLength - 1 - static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(totalBits_ >> (8 * i));
  }
  std::array<std::uint32_t, 8> state = h_;
  compress(state.data(), padding, paddedLength / 64);

  Bytes out(32);
  // The state words are written out big-endian to form the 32-byte digest.
  for (std::size_t i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(state[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
  }
  return out;
}

std::string Sha256::hexDigest() const {
  return hexEncode(digest());
}

Bytes sha256(ByteView data) {
  return Sha256().update(data).digest();
}

}  // namespace vorna
