#include "platform/sqlite_key_value_backend.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>

// The SQLite work runs inline on the core thread rather than on a worker.
// Every call is one statement on an indexed table of a few rows, and the
// records are whole-object writes of at most a few hundred kilobytes, so a
// call costs about one fsync of the write-ahead log. Running inline keeps
// the ordering trivially right (a write is on disk before the next
// operation in the Messenger's queue starts), keeps the connection on one
// thread, and the window never waits for it: the window runs on the GTK
// thread, not on the core thread.

namespace vorna {
namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw std::runtime_error("storage error: " + std::string(what) + ": " +
                           (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

// Creates the file with owner-only permissions before SQLite opens it; SQLite
// gives its -wal and -shm files the permissions of the database file.
void createPrivateFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(),
                            "storage error: cannot create " + file.string());
  }
  ::close(fd);
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
      fail(db, "prepare");
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds texts to the parameters in order; the statement is reset first so
  // it can be reused.
  void bind(std::initializer_list<std::string_view> texts) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    int index = 1;
    for (auto text : texts) {
      if (sqlite3_bind_text64(stmt_, index++, text.data(), text.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8) != SQLITE_OK) {
        fail(db_, "bind");
      }
    }
  }

  // SQLITE_ROW or SQLITE_DONE; anything else fails.
  int step() {
    int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      sqlite3_reset(stmt_);
      fail(db_, "step");
    }
    return rc;
  }

  std::string columnText(int column) {
    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    return data == nullptr ? std::string() : std::string(data, size);
  }

  void reset() { sqlite3_reset(stmt_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, sql);
}

}  // namespace

struct SqliteKeyValueBackend::Database {
  sqlite3* db = nullptr;
  std::unique_ptr<Statement> select;
  std::unique_ptr<Statement> upsert;
  std::unique_ptr<Statement> erase;

  explicit Database(const std::filesystem::path& file) {
    createPrivateFile(file);
    int rc =
        sqlite3_open_v2(file.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
      std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close(db);
      throw std::runtime_error("storage error: open: " + message);
    }
    try {
      sqlite3_busy_timeout(db, 5000);
      // WAL with synchronous=FULL: each committed set is synced to the log
      // before set() returns, so a finished save survives a power cut.
      exec(db, "PRAGMA journal_mode=WAL");
      exec(db, "PRAGMA synchronous=FULL");
      exec(db,
           "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
      select = std::make_unique<Statement>(db, "SELECT value FROM kv WHERE key = ?1");
      upsert = std::make_unique<Statement>(db,
                                           "INSERT INTO kv (key, value) VALUES (?1, ?2) "
                                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
      erase = std::make_unique<Statement>(db, "DELETE FROM kv WHERE key = ?1");
    } catch (...) {
      close();
      throw;
    }
  }

  ~Database() { close(); }

  void close() {
    select.reset();
    upsert.reset();
    erase.reset();
    sqlite3_close_v2(db);
    db = nullptr;
  }
};

SqliteKeyValueBackend::SqliteKeyValueBackend(const std::filesystem::path& file)
    : db_(std::make_unique<Database>(file)) {}

SqliteKeyValueBackend::~SqliteKeyValueBackend() = default;

Task<std::optional<std::string>> SqliteKeyValueBackend::get(std::string key) {
  auto& stmt = *db_->select;
  stmt.bind({key});
  std::optional<std::string> value;
  if (stmt.step() == SQLITE_ROW) value = stmt.columnText(0);
  stmt.reset();
  co_return value;
}

// One statement in autocommit mode: the new value replaces the old one
// completely or not at all.
Task<void> SqliteKeyValueBackend::set(std::string key, std::string value) {
  auto& stmt = *db_->upsert;
  stmt.bind({key, value});
  stmt.step();
  stmt.reset();
  co_return;
}

Task<void> SqliteKeyValueBackend::remove(std::string key) {
  auto& stmt = *db_->erase;
  stmt.bind({key});
  stmt.step();
  stmt.reset();
  co_return;
}

}  // namespace vorna
