#include "files/upload_body_stream.h"

#include <algorithm>
#include <stdexcept>

namespace vorna {

UploadBodyStream::UploadBodyStream(Spool& spool, std::size_t pieceSize)
    : spool_(spool), pieceSize_(pieceSize) {
  if (pieceSize == 0) throw std::invalid_argument("upload piece size must be above 0");
}

Task<std::optional<Bytes>> UploadBodyStream::next() {
  if (failure_) std::rethrow_exception(failure_);
  // Pieces go out in order, each once: a second pull before the first piece
  // was delivered would slice the same range again.
  if (slicing_) throw std::logic_error("upload body: a piece is already being read");
  if (cancelled_) co_return std::nullopt;
  const std::uint64_t total = spool_.size();
  if (delivered_ >= total) co_return std::nullopt;
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize_, total - delivered_));
  slicing_ = true;
  Bytes piece;
  try {
    piece = co_await spool_.slice(delivered_, length);
  } catch (...) {
    failure_ = std::current_exception();
  }
  slicing_ = false;
  if (failure_) std::rethrow_exception(failure_);
  if (cancelled_) co_return std::nullopt;
  delivered_ += piece.size();
  co_return piece;
}

}  // namespace vorna
