/*
 * Checks that runTask drives a Task coroutine to completion, handing back its value or rethrowing
 * its exception with the text intact. It also checks that MemoryKeyValueBackend starts empty, lets
 * a later set replace an earlier one, and forgets a key on remove.
 */
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <stdexcept>

#include "platform/key_value_backend.h"
#include "platform/task.h"

namespace vorna {
namespace {

// Waits on a one-millisecond asio timer before returning, so the result is produced only after a
// real suspend and resume on the task's executor.
Task<int> addAfterTimer(int a, int b) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
  co_await timer.async_wait(asio::use_awaitable);
  co_return a + b;
}

// Throws only after an awaited inner task has completed, so the exception has to cross a resume
// point to reach runTask.
Task<int> failAfterTimer() {
  co_await addAfterTimer(0, 0);
  throw std::runtime_error("it failed");
}

TEST(Task, RunTaskReturnsValueAndRethrowsFailureText) {
  EXPECT_EQ(runTask(addAfterTimer(2, 3)), 5);
  try {
    runTask(failAfterTimer());
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "it failed");
  }
}

TEST(MemoryKeyValueBackend, SetReplacesAndRemoveForgets) {
  MemoryKeyValueBackend backend;
  runTask([&]() -> Task<void> {
    EXPECT_EQ(co_await backend.get("vorna.theme"), std::nullopt);
    co_await backend.set("vorna.theme", "dark");
    co_await backend.set("vorna.theme", "light");
    EXPECT_EQ(co_await backend.get("vorna.theme"), "light");
    co_await backend.remove("vorna.theme");
    EXPECT_EQ(co_await backend.get("vorna.theme"), std::nullopt);
  }());
}

}  // namespace
}  // namespace vorna
