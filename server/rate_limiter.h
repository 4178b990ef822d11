#pragma once
// Fixed-window request counters by key ("ip:<address>", "account:<email>").
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vorna::relay {

class RateLimiter {
 public:
  RateLimiter(std::int64_t limit, std::int64_t windowSeconds)
      : limit_(limit), windowMs_(windowSeconds * 1000) {}

  // Counts one request; when the key is over its limit, answers the seconds
  // until its window ends (at least 1) and does not count it.
  std::optional<std::int64_t> hit(const std::string& key, std::int64_t nowMs);

 private:
  struct Window {
    std::int64_t startMs = 0;
    std::int64_t count = 0;
  };
  void prune(std::int64_t nowMs);

  std::int64_t limit_, windowMs_;
  std::mutex mutex_;
  std::unordered_map<std::string, Window> windows_;
};

}  // namespace vorna::relay
