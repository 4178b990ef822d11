#pragma once
// A byte source over bytes held in memory (the file being sent). Reads are
// views of the held bytes; nothing is copied.
#include "files/byte_source.h"

namespace vorna {

class BytesReader final : public SizedByteSource {
 public:
  explicit BytesReader(Bytes bytes) : bytes_(std::move(bytes)) {}

  Task<std::uint64_t> size() override { co_return bytes_.size(); }
  Task<ByteView> read(std::uint64_t offset, std::size_t length) override {
    co_return view(offset, length);
  }

  // The same answer as `read`, for callers that need no waiting.
  ByteView view(std::uint64_t offset, std::size_t length) const;

 private:
  Bytes bytes_;
};

}  // namespace vorna
