#include "messaging/operation_queue.h"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>

namespace vorna {

Task<OperationQueue::Turn> OperationQueue::enter() {
  auto self = shared_from_this();
  if (!busy_) {
    busy_ = true;
    co_return Turn(std::move(self));
  }
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  waiters_.push_back(waiter);
  // The timer never expires on its own: handOver() cancels it to wake us.
  while (!waiter->granted) {
    asio::error_code cancelled;
    co_await waiter->wake.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
  }
  co_return Turn(std::move(self));
}

// The turn passes straight to the oldest live waiter, so nobody who asked
// later can slip in between.
void OperationQueue::handOver() noexcept {
  while (!waiters_.empty()) {
    auto next = waiters_.front().lock();
    waiters_.pop_front();
    if (next) {
      next->granted = true;
      next->wake.cancel();
      return;
    }
  }
  busy_ = false;
}

}  // namespace vorna
