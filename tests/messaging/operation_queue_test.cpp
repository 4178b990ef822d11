#include "messaging/operation_queue.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorna {
namespace {

Task<void> sleepFor(int ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
}

// An operation that records when it starts and ends, waiting in between, and
// optionally fails.
Task<void> operation(OperationQueue& queue, std::vector<std::string>& log, std::string name,
                     int waitMs, bool fail = false) {
  auto turn = co_await queue.enter();
  log.push_back(name + "+");
  co_await sleepFor(waitMs);
  log.push_back(name + "-");
  if (fail) throw std::runtime_error("failed");
}

// Asks for its turn while "b" waits and at the very moment "a" ends.
Task<void> lateOperation(OperationQueue& queue, std::vector<std::string>& log) {
  co_await sleepFor(5);
  co_await operation(queue, log, "late", 1);
}

TEST(OperationQueue, TurnsRunOneAtATimeInArrivalOrderEvenAfterAFailure) {
  auto queue = OperationQueue::create();
  std::vector<std::string> log;
  asio::io_context loop;
  // The first waits longest; without the queue the others would finish first.
  asio::co_spawn(loop, operation(*queue, log, "a", 30, /*fail=*/true), asio::detached);
  asio::co_spawn(loop, operation(*queue, log, "b", 1), asio::detached);
  asio::co_spawn(loop, operation(*queue, log, "c", 10), asio::detached);
  asio::co_spawn(loop, operation(*queue, log, "d", 1), asio::detached);
  loop.run();
  EXPECT_EQ(log, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-", "d+", "d-"}));
  EXPECT_FALSE(queue->busy());
}

TEST(OperationQueue, ALaterArrivalNeverOvertakesAWaiter) {
  auto queue = OperationQueue::create();
  std::vector<std::string> log;
  asio::io_context loop;
  asio::co_spawn(loop, operation(*queue, log, "a", 5), asio::detached);
  asio::co_spawn(loop, operation(*queue, log, "b", 5), asio::detached);
  asio::co_spawn(loop, lateOperation(*queue, log), asio::detached);
  loop.run();
  EXPECT_EQ(log, (std::vector<std::string>{"a+", "a-", "b+", "b-", "late+", "late-"}));
}

}  // namespace
}  // namespace vorna
