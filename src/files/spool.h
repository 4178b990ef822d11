#pragma once
// A write-once, sequential buffer: it holds an encrypted container between
// encryption and upload, and a decrypted file between download and saving.
// The file send takes any Spool, so a file-backed one can carry files larger
// than memory should hold.
#include "files/byte_source.h"

namespace vorna {

class Spool : public ByteSink {
 public:
  // `write` (from ByteSink) appends; its offset must equal `size()`.
  // Bytes written so far.
  virtual std::uint64_t size() const = 0;
  // The bytes from offset up to offset + length of what was written, fewer
  // (or none) past the end.
  virtual Task<Bytes> slice(std::uint64_t offset, std::size_t length) = 0;
  // Releases the content; afterwards the size is 0.
  virtual void close() noexcept = 0;
};

}  // namespace vorna
