#pragma once
// Everything that waits is a coroutine on the core's event loop. A Task<T> is
// an Asio awaitable: it starts when awaited or spawned, and a failure travels
// through co_await as an exception.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace vorna {

template <typename T = void>
using Task = asio::awaitable<T>;

// Runs one task to completion on a private loop and returns its value or
// rethrows its failure. For tests and command-line tools; the client's core
// thread spawns tasks on its own long-lived loop instead.
template <typename T>
T runTask(Task<T> task) {
  asio::io_context loop;
  std::exception_ptr failure;
  std::optional<T> value;
  asio::co_spawn(loop, std::move(task), [&](std::exception_ptr error, T result) {
    failure = error;
    if (!error) value.emplace(std::move(result));
  });
  loop.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

inline void runTask(Task<void> task) {
  asio::io_context loop;
  std::exception_ptr failure;
  asio::co_spawn(loop, std::move(task), [&](std::exception_ptr error) { failure = error; });
  loop.run();
  if (failure) std::rethrow_exception(failure);
}

// Same, but on a loop the caller owns (so timers and sockets created on it
// keep working); runs the loop until the task ends.
template <typename T>
T runTaskOn(asio::io_context& loop, Task<T> task) {
  std::exception_ptr failure;
  std::optional<T> value;
  bool done = false;
  asio::co_spawn(loop, std::move(task), [&](std::exception_ptr error, T result) {
    failure = error;
    if (!error) value.emplace(std::move(result));
    done = true;
  });
  loop.restart();
  while (!done && loop.run_one() > 0) {
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

inline void runTaskOn(asio::io_context& loop, Task<void> task) {
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(loop, std::move(task), [&](std::exception_ptr error) {
    failure = error;
    done = true;
  });
  loop.restart();
  while (!done && loop.run_one() > 0) {
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vorna
