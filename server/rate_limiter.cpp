/*
 * Counts requests per key in fixed windows under one mutex. A key's window opens at its first
 * request after the previous window has run out. When a key is over its limit, the request is
 * refused with the seconds left. Finished windows are pruned only while more than 100000 keys are
 * held.
 */
#include "server/rate_limiter.h"

#include <algorithm>
#include <iterator>

namespace vorna::relay {

std::optional<std::int64_t> RateLimiter::hit(const std::string& key, std::int64_t nowMs) {
  if (limit_ <= 0) return std::nullopt;  // 0 turns the limit off
  std::lock_guard lock(mutex_);
  if (windows_.size() > 100000) prune(nowMs);
  // A new key's window opens with its first request.
  auto [it, added] = windows_.try_emplace(key, Window{nowMs, 0});
  auto& w = it->second;
  if (!added && nowMs - w.startMs >= windowMs_) w = Window{nowMs, 0};
  if (w.count >= limit_) {
    auto leftMs = w.startMs + windowMs_ - nowMs;
    // Example: a 60000 ms window opened at 0 and now is 59500. The 500 ms left round up to 1
    // second.
    return std::max<std::int64_t>(1, (leftMs + 999) / 1000);
  }
  ++w.count;
  return std::nullopt;
}

void RateLimiter::prune(std::int64_t nowMs) {
  for (auto it = windows_.begin(); it != windows_.end();) {
    it = nowMs - it->second.startMs >= windowMs_ ? windows_.erase(it) : std::next(it);
  }
}

}  // namespace vorna::relay
