#pragma once
// The in-memory Spool. It enforces no limit of its own: its users refuse
// files above MEMORY_SPOOL_CAP before they start.
#include <string>
#include <vector>

#include "files/spool.h"

namespace vorna {

class MemorySpool final : public Spool {
 public:
  // Keeps the piece as given (no copy). An offset other than `size()` fails
  // with "spool: non-sequential write at <offset> (expected <size>)" and
  // changes nothing.
  Task<void> write(std::uint64_t offset, Bytes bytes) override;
  std::uint64_t size() const override { return position_; }
  Task<Bytes> slice(std::uint64_t offset, std::size_t length) override;
  void close() noexcept override;

  // The same answer as `slice`, for callers that need no waiting.
  Bytes copyRange(std::uint64_t offset, std::size_t length) const;

 private:
  std::vector<Bytes> pieces_;
  // starts_[i] is the offset of pieces_[i], so a slice finds its first piece
  // by binary search.
  std::vector<std::uint64_t> starts_;
  std::uint64_t position_ = 0;
};

}  // namespace vorna
