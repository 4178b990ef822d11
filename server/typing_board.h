#pragma once
// Who is typing to whom, kept only in memory and only for a few seconds.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorna::relay {

class TypingBoard {
 public:
  static constexpr std::int64_t kShowMs = 8000;

  void set(const std::string& fromUsername, const std::string& toUserId, bool typing,
           std::int64_t nowMs);
  // Usernames currently typing to the user, oldest first.
  std::vector<std::string> typingTo(const std::string& userId, std::int64_t nowMs);

 private:
  std::mutex mutex_;
  // (recipient id, sender username) -> last "start"
  std::map<std::pair<std::string, std::string>, std::int64_t> entries_;
};

}  // namespace vorna::relay
