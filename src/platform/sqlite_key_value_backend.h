#pragma once
// The client's durable key-value storage: one SQLite database file in the
// profile folder with a single table kv(key, value).
#include <filesystem>
#include <memory>

#include "platform/key_value_backend.h"

namespace vorna {

class SqliteKeyValueBackend final : public KeyValueBackend {
 public:
  // Opens (and creates when missing) the database; the file is readable by
  // its owner only. Fails with the database's error text.
  explicit SqliteKeyValueBackend(const std::filesystem::path& file);
  ~SqliteKeyValueBackend() override;
  SqliteKeyValueBackend(const SqliteKeyValueBackend&) = delete;
  SqliteKeyValueBackend& operator=(const SqliteKeyValueBackend&) = delete;

  Task<std::optional<std::string>> get(std::string key) override;
  Task<void> set(std::string key, std::string value) override;
  Task<void> remove(std::string key) override;

 private:
  struct Database;
  std::unique_ptr<Database> db_;
};

}  // namespace vorna
