#include "files/stream_reader.h"

#include <algorithm>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace vorna {

// One read of the stream that others may wait for. Waiters park on a timer
// that never expires; the reader cancels it when the chunk (or the failure)
// has arrived, which wakes them all.
struct StreamReader::PendingRead {
  std::optional<asio::steady_timer> wake;  // made by the first waiter
  bool done = false;
  std::exception_ptr failure;
};

StreamReader::StreamReader(std::unique_ptr<ByteStream> stream) : stream_(std::move(stream)) {}

StreamReader::~StreamReader() = default;

void StreamReader::throwIfNotAt(std::uint64_t offset) const {
  if (closed_) throw std::runtime_error("StreamReader: closed");
  if (offset != consumed_) {
    throw std::runtime_error("StreamReader: non-sequential read at " + std::to_string(offset) +
                             " (consumed " + std::to_string(consumed_) + ")");
  }
}

Task<ByteView> StreamReader::read(std::uint64_t offset, std::size_t length) {
  throwIfNotAt(offset);
  // The previous answer's view ends here, so a used-up buffer can go. Its
  // allocation stays for the next record: a fresh megabyte per record would
  // cost page faults, and the buffer never grows past one read plus a chunk.
  if (position_ == buffer_.size()) {
    buffer_.clear();
    position_ = 0;
  }
  while (unread() < length && !ended_) {
    co_await awaitNextChunk(length);
    // Someone else may have taken these bytes (or closed us) meanwhile.
    throwIfNotAt(offset);
  }
  const std::size_t count = std::min(length, unread());
  const ByteView answer(buffer_.data() + position_, count);
  position_ += count;
  consumed_ += count;
  co_return answer;
}

Task<void> StreamReader::awaitNextChunk(std::size_t wanted) {
  if (const std::shared_ptr<PendingRead> shared = pending_) {
    if (!shared->wake) {
      shared->wake.emplace(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
    }
    while (!shared->done) {
      asio::error_code woken;
      co_await shared->wake->async_wait(asio::redirect_error(asio::use_awaitable, woken));
    }
    if (shared->failure) std::rethrow_exception(shared->failure);
    co_return;
  }

  const auto own = std::make_shared<PendingRead>();
  pending_ = own;
  std::optional<Bytes> chunk;
  try {
    chunk = co_await stream_->next();
  } catch (...) {
    own->failure = std::current_exception();
  }
  own->done = true;
  if (own->wake) own->wake->cancel();
  pending_.reset();
  if (own->failure) std::rethrow_exception(own->failure);
  if (closed_) co_return;  // a chunk that arrives after close is dropped
  if (chunk) {
    append(std::move(*chunk), wanted);
  } else {
    ended_ = true;
  }
}

// The buffer becomes its unread bytes followed by the chunk. Room for the
// whole current read is reserved at once, so a large read assembled from
// many small chunks does not grow the buffer by doubling.
void StreamReader::append(Bytes chunk, std::size_t wanted) {
  const std::size_t kept = unread();
  if (kept == 0 && chunk.size() >= wanted) {
    buffer_ = std::move(chunk);
    position_ = 0;
    return;
  }
  const auto unreadStart = buffer_.begin() + static_cast<std::ptrdiff_t>(position_);
  const std::size_t needed = std::max(wanted, kept + chunk.size());
  if (buffer_.capacity() < needed) {
    Bytes grown;
    grown.reserve(needed);
    grown.insert(grown.end(), unreadStart, buffer_.end());
    buffer_ = std::move(grown);
  } else {
    buffer_.erase(buffer_.begin(), unreadStart);
  }
  position_ = 0;
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
}

void StreamReader::close() noexcept {
  if (closed_) return;
  closed_ = true;
  buffer_ = Bytes{};
  position_ = 0;
  // Cancelled whether or not a read has started, so the connection behind
  // the body is released either way.
  if (stream_) stream_->cancel();
}

}  // namespace vorna
