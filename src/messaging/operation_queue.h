#pragma once
// A first-in-first-out queue of turns on the core loop. Every read-change-write
// of the device's crypto record takes one turn, so no two of them interleave
// at a network or storage wait and none loses another's change.
// A standard header first: Asio picks its allocator from the standard
// library's configuration, and every file must see the same choice.
#include <cstddef>

#include <asio/steady_timer.hpp>
#include <deque>
#include <memory>

#include "platform/task.h"

namespace vorna {

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
 public:
  // Holds a turn; ends it (and starts the next waiter's) when destroyed.
  class Turn {
   public:
    Turn() = default;
    explicit Turn(std::shared_ptr<OperationQueue> queue) : queue_(std::move(queue)) {}
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&& other) noexcept {
      if (this != &other) {
        release();
        queue_ = std::move(other.queue_);
      }
      return *this;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }

   private:
    void release() noexcept {
      if (auto queue = std::move(queue_)) queue->handOver();
    }
    std::shared_ptr<OperationQueue> queue_;
  };

  static std::shared_ptr<OperationQueue> create() {
    return std::shared_ptr<OperationQueue>(new OperationQueue());
  }

  // Waits until every turn asked for earlier has ended, then holds the turn.
  // A waiter whose coroutine is destroyed while waiting gives up its place.
  Task<Turn> enter();

  bool busy() const { return busy_; }

 private:
  OperationQueue() = default;
  void handOver() noexcept;

  struct Waiter {
    asio::steady_timer wake;
    bool granted = false;
    explicit Waiter(asio::any_io_executor executor)
        : wake(std::move(executor), asio::steady_timer::time_point::max()) {}
  };

  bool busy_ = false;
  std::deque<std::weak_ptr<Waiter>> waiters_;
};

}  // namespace vorna
