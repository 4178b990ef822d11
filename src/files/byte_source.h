#pragma once
// The sequential reading and writing contracts the file container works
// against: a source of bytes (a file in memory, a download as it streams in)
// and a sink that takes bytes strictly in order (a spool, a file on disk).
#include <cstddef>
#include <cstdint>

#include "crypto/bytes.h"
#include "platform/task.h"

namespace vorna {

// Bytes by offset. `read` answers at most `length` bytes starting at `offset`,
// fewer only at the end of the data. The answer is a view owned by the source:
// it stays valid until the next call on the source or its destruction, so a
// source over memory can hand out its bytes without copying them. Sources
// that can only go forward (a download body) fail a read that is not at the
// next unread offset.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Task<ByteView> read(std::uint64_t offset, std::size_t length) = 0;
};

// A source that knows its total size up front (the file being sent).
class SizedByteSource : public ByteSource {
 public:
  virtual Task<std::uint64_t> size() = 0;
};

// Takes bytes strictly in order: every offset is the sum of the lengths
// written before. The sink takes ownership of each piece, so a sink that keeps
// the bytes (a spool) keeps them without a copy.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Task<void> write(std::uint64_t offset, Bytes bytes) = 0;
};

}  // namespace vorna
