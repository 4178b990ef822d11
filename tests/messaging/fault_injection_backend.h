#pragma once
// Storage that fails on demand: wraps a real backend and, while a fault is
// switched on, refuses writes (or reads) the way a full or read-only disk
// would, leaving the wrapped storage untouched.
#include <memory>
#include <stdexcept>

#include "platform/key_value_backend.h"

namespace vorna::testing {

class FaultInjectionBackend final : public KeyValueBackend {
 public:
  explicit FaultInjectionBackend(std::shared_ptr<KeyValueBackend> inner)
      : inner_(std::move(inner)) {}

  bool failWrites = false;
  bool failReads = false;
  int writes = 0;  // successful set/remove calls

  Task<std::optional<std::string>> get(std::string key) override {
    if (failReads) throw std::runtime_error("storage error: disk I/O error");
    co_return co_await inner_->get(std::move(key));
  }
  Task<void> set(std::string key, std::string value) override {
    if (failWrites) throw std::runtime_error("storage error: database or disk is full");
    co_await inner_->set(std::move(key), std::move(value));
    ++writes;
  }
  Task<void> remove(std::string key) override {
    if (failWrites) throw std::runtime_error("storage error: database or disk is full");
    co_await inner_->remove(std::move(key));
    ++writes;
  }

  KeyValueBackend& inner() { return *inner_; }

 private:
  std::shared_ptr<KeyValueBackend> inner_;
};

}  // namespace vorna::testing
