/*
 * Keeps each written piece as its own buffer beside its start offset, so writes never copy. A read
 * finds the piece holding its first byte by binary search and copies forward across pieces until
 * the clipped range is filled.
 */
#include "files/memory_spool.h"

#include <algorithm>
#include <stdexcept>

namespace vorna {

Task<void> MemorySpool::write(std::uint64_t offset, Bytes bytes) {
  if (offset != position_) {
    throw std::runtime_error("spool: non-sequential write at " + std::to_string(offset) +
                             " (expected " + std::to_string(position_) + ")");
  }
  // Empty pieces are not stored, so starts_ stays strictly increasing and the binary search lands
  // on a piece with data.
  if (bytes.empty()) co_return;
  const std::uint64_t length = bytes.size();
  starts_.push_back(position_);
  pieces_.push_back(std::move(bytes));
  position_ += length;
}

Task<Bytes> MemorySpool::slice(std::uint64_t offset, std::size_t length) {
  co_return copyRange(offset, length);
}

Bytes MemorySpool::copyRange(std::uint64_t offset, std::size_t length) const {
  Bytes out;
  if (offset >= position_ || length == 0) return out;
  // Clipped at the end; in a 100-byte spool, offset 90 with length 50 yields 10 bytes.
  const std::uint64_t end = offset + std::min<std::uint64_t>(length, position_ - offset);
  out.reserve(static_cast<std::size_t>(end - offset));
  // The last piece that starts at or before the offset holds its first byte.
  auto index = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                        starts_.begin() - 1);
  std::uint64_t at = offset;
  for (; at < end; ++index) {
    const Bytes& piece = pieces_[index];
    // Only the first piece can start before `at`; every later one is copied from its beginning.
    const auto from = static_cast<std::size_t>(at - starts_[index]);
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size() - from, end - at));
    out.insert(out.end(), piece.begin() + from, piece.begin() + from + count);
    at += count;
  }
  return out;
}

void MemorySpool::close() noexcept {
  // Drops every piece and resets the position, so the next write must be at offset 0.
  pieces_ = {};
  starts_ = {};
  position_ = 0;
}

}  // namespace vorna
