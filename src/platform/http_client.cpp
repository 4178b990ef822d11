/*
 * Implements the abort signal, case-insensitive header lookup, bounded body reading and an
 * in-memory byte stream. An abort signal keeps its listeners under increasing ids. A subscription
 * holds the signal weakly and removes its id when dropped or reassigned, so one that outlives its
 * signal does nothing. readBody pulls chunks until the stream ends and cancels the stream as soon
 * as the limit would be passed.
 */
#include "platform/http_client.h"

#include <algorithm>
#include <deque>
#include <utility>

// g++ 12 reports Asio's coroutine frames as freed by a mismatched delete (a
// false positive: the frame's own operator new and delete pair up).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vorna {

void AbortSignal::abort() {
  if (aborted_) return;
  aborted_ = true;
  // A listener may drop its own or another subscription: run a snapshot.
  auto listeners = std::move(listeners_);
  listeners_.clear();
  for (auto& [id, listener] : listeners) listener();
}

// When already aborted, the listener runs at once and an empty subscription comes back. Ids start
// at 1, so id 0 never names a listener.
AbortSignal::Subscription AbortSignal::subscribe(std::function<void()> listener) {
  if (aborted_) {
    listener();
    return {};
  }
  const std::uint64_t id = ++nextId_;
  listeners_.emplace(id, std::move(listener));
  return Subscription(weak_from_this(), id);
}

AbortSignal::Subscription::Subscription(std::weak_ptr<AbortSignal> signal, std::uint64_t id)
    : signal_(std::move(signal)), id_(id) {}

AbortSignal::Subscription::Subscription(Subscription&& other) noexcept
    : signal_(std::move(other.signal_)), id_(std::exchange(other.id_, 0)) {}

AbortSignal::Subscription& AbortSignal::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Unregisters the listener this subscription held before taking over the other's.
    reset();
    signal_ = std::move(other.signal_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

AbortSignal::Subscription::~Subscription() {
  reset();
}

void AbortSignal::Subscription::reset() noexcept {
  if (auto signal = signal_.lock()) signal->listeners_.erase(id_);
  signal_.reset();
  id_ = 0;
}

namespace {

// Folds ASCII letters only.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

class ChunkStream final : public ByteStream {
 public:
  explicit ChunkStream(std::vector<Bytes> chunks) : chunks_(chunks.begin(), chunks.end()) {}

  Task<std::optional<Bytes>> next() override {
    // After cancel, next() throws instead of reporting the end of the stream.
    if (cancelled_) throw HttpAbortedError();
    if (chunks_.empty()) co_return std::nullopt;
    Bytes chunk = std::move(chunks_.front());
    chunks_.pop_front();
    co_return chunk;
  }

  void cancel() noexcept override {
    cancelled_ = true;
    chunks_.clear();
  }

 private:
  std::deque<Bytes> chunks_;
  bool cancelled_ = false;
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

Task<Bytes> readBody(HttpResponse& response, std::size_t maxBytes) {
  Bytes all;
  if (!response.body) co_return all;
  while (auto chunk = co_await response.body->next()) {
    // Written as a subtraction so it cannot overflow, since all.size() never exceeds maxBytes.
    // With maxBytes 10 and 8 bytes read, a 3-byte chunk fails and a 2-byte chunk fits exactly.
    if (chunk->size() > maxBytes - all.size()) {
      response.body->cancel();
      throw std::runtime_error("response body too large");
    }
    all.insert(all.end(), chunk->begin(), chunk->end());
  }
  co_return all;
}

std::unique_ptr<ByteStream> chunksAsStream(std::vector<Bytes> chunks) {
  return std::make_unique<ChunkStream>(std::move(chunks));
}

}  // namespace vorna
