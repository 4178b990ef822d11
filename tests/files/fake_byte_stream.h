#pragma once
// A scripted ByteStream for tests: hands out the given chunks in order, each
// after a turn of the event loop (as a network read would), then ends. It
// records how it was used so a test can check the reader's manners.
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/byte_stream.h"

namespace vorna::testing {

struct FakeStreamLog {
  int nextCalls = 0;
  int outstanding = 0;
  int mostOutstanding = 0;
  bool cancelled = false;
};

class FakeByteStream final : public ByteStream {
 public:
  // `log` must outlive the stream; it stays readable after the stream is gone.
  FakeByteStream(std::deque<Bytes> chunks, FakeStreamLog& log)
      : chunks_(std::move(chunks)), log_(log) {}

  // The read after the last chunk fails with this text instead of ending.
  void failAtEnd(std::string text) { failure_ = std::move(text); }

  Task<std::optional<Bytes>> next() override {
    ++log_.nextCalls;
    ++log_.outstanding;
    log_.mostOutstanding = std::max(log_.mostOutstanding, log_.outstanding);
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    --log_.outstanding;
    if (chunks_.empty()) {
      if (failure_) throw std::runtime_error(*failure_);
      co_return std::nullopt;
    }
    Bytes chunk = std::move(chunks_.front());
    chunks_.pop_front();
    co_return chunk;
  }

  void cancel() noexcept override { log_.cancelled = true; }

 private:
  std::deque<Bytes> chunks_;
  FakeStreamLog& log_;
  std::optional<std::string> failure_;
};

// Bytes 0, 1, 2, ... (mod 251, so no period lines up with a chunk size).
inline Bytes countingBytes(std::size_t length, std::size_t start = 0) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((start + i) % 251);
  return bytes;
}

// The bytes cut into pieces of the given sizes, the last piece taking the rest.
inline std::deque<Bytes> cutInto(const Bytes& bytes, std::size_t pieceSize) {
  std::deque<Bytes> pieces;
  for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
    const std::size_t end = std::min(bytes.size(), at + pieceSize);
    pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return pieces;
}

}  // namespace vorna::testing
