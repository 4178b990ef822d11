/*
 * Serves the key-value interface from a std::map; set overwrites an existing key, and removing a
 * missing key does nothing.
 */
#include "platform/key_value_backend.h"

namespace vorna {

Task<std::optional<std::string>> MemoryKeyValueBackend::get(std::string key) {
  auto found = entries_.find(key);
  if (found == entries_.end()) co_return std::nullopt;
  co_return found->second;
}

Task<void> MemoryKeyValueBackend::set(std::string key, std::string value) {
  entries_[std::move(key)] = std::move(value);
  co_return;
}

Task<void> MemoryKeyValueBackend::remove(std::string key) {
  entries_.erase(key);
  co_return;
}

}  // namespace vorna
