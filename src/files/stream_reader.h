#pragma once
// A forward-only byte source over an incoming byte stream (the body of a
// download). It buffers only what the current read needs plus the rest of
// the last chunk received, and never has two reads of the stream outstanding:
// callers that wait for more bytes at the same time share one read.
#include <exception>
#include <memory>

#include "files/byte_source.h"
#include "platform/byte_stream.h"

namespace vorna {

class StreamReader final : public ByteSource {
 public:
  explicit StreamReader(std::unique_ptr<ByteStream> stream);
  ~StreamReader() override;
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Reads must come in order: an offset other than `consumed()` fails with
  // "StreamReader: non-sequential read at <offset> (consumed <consumed>)" and
  // changes nothing. Near the end a read answers fewer bytes; at the end none.
  Task<ByteView> read(std::uint64_t offset, std::size_t length) override;

  // Cancels the stream and drops the buffer. Never fails; a later read fails
  // with "StreamReader: closed".
  void close() noexcept;

  // Bytes handed out so far.
  std::uint64_t consumed() const { return consumed_; }
  // Bytes the buffer has allocated, handed out or not: what the reader costs
  // in memory right now.
  std::size_t bufferedBytes() const { return buffer_.capacity(); }

 private:
  struct PendingRead;

  std::size_t unread() const { return buffer_.size() - position_; }
  Task<void> awaitNextChunk(std::size_t wanted);
  void append(Bytes chunk, std::size_t wanted);
  void throwIfNotAt(std::uint64_t offset) const;

  std::unique_ptr<ByteStream> stream_;
  Bytes buffer_;
  std::size_t position_ = 0;
  std::uint64_t consumed_ = 0;
  bool ended_ = false;
  bool closed_ = false;
  // The one outstanding read of the stream, while there is one.
  std::shared_ptr<PendingRead> pending_;
};

}  // namespace vorna
