#pragma once
// Text storage by key: the client's settings ("vorna.theme", "vorna.apiBase",
// ...) and its records ("vorna:crypto:v1", ...) live behind this interface.
#include <map>
#include <optional>
#include <string>

#include "platform/task.h"

namespace vorna {

class KeyValueBackend {
 public:
  virtual ~KeyValueBackend() = default;
  virtual Task<std::optional<std::string>> get(std::string key) = 0;
  virtual Task<void> set(std::string key, std::string value) = 0;
  virtual Task<void> remove(std::string key) = 0;
};

// An in-memory map: never fails, forgets everything when the process ends.
class MemoryKeyValueBackend final : public KeyValueBackend {
 public:
  Task<std::optional<std::string>> get(std::string key) override;
  Task<void> set(std::string key, std::string value) override;
  Task<void> remove(std::string key) override;

 private:
  std::map<std::string, std::string> entries_;
};

}  // namespace vorna
