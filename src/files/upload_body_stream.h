#pragma once
// The upload body: a pull-driven byte stream over a Spool, in pieces of a
// fixed size, each sliced from the spool only when the consumer asks for it.
// It holds at most one piece beyond what the spool holds.
#include <exception>

#include "files/spool.h"
#include "files/transfer_limits.h"
#include "platform/byte_stream.h"

namespace vorna {

class UploadBodyStream final : public ByteStream {
 public:
  // The spool must outlive the stream. A piece size of 0 is refused.
  explicit UploadBodyStream(Spool& spool, std::size_t pieceSize = UPLOAD_PIECE_SIZE);

  // The next piece: the smaller of the piece size and what the spool holds
  // beyond the delivered position; nothing once that position reaches the
  // spool's size. A failed slice fails this call and every later one.
  Task<std::optional<Bytes>> next() override;
  // Ends the stream: later calls answer nothing.
  void cancel() noexcept override { cancelled_ = true; }

  std::uint64_t delivered() const { return delivered_; }

 private:
  Spool& spool_;
  std::size_t pieceSize_;
  std::uint64_t delivered_ = 0;
  bool slicing_ = false;
  bool cancelled_ = false;
  std::exception_ptr failure_;
};

}  // namespace vorna
