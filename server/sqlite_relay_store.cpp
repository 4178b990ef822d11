// SQLite storage for the relay. WAL mode, full synchronous commits (a message
// answered with 200 survives a crash), one connection per concurrent caller
// from a small pool, every value bound as a parameter.
#include <sqlite3.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "server/relay_store.h"

namespace vorna::relay {
namespace {

// A distinct exception type for storage failures. Its messages start with "storage: ".
class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;

// Owns one prepared statement, which the destructor finalizes, and cannot be copied. Most uses are
// temporaries that are built, bound, run and finalized within one full expression, before the
// method's Lease gives the connection back.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
      throw SqliteError(std::string("storage: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  template <typename... Args>
  Statement& bind(const Args&... args) {
    // The fold binds arguments left to right from parameter 1, e.g. bind(a, b) puts a in the first
    // ? and b in the second.
    int index = 0;
    (bindOne(++index, args), ...);
    return *this;
  }

  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other result, including SQLITE_BUSY once the busy timeout has passed, is thrown with the
    // connection's error message.
    throw SqliteError(std::string("storage: ") + sqlite3_errmsg(db_));
  }
  void run() {
    // Steps to SQLITE_DONE and discards any rows. Used for INSERT, UPDATE and DELETE.
    while (step()) {
    }
  }
  // Makes the statement ready to run again with new values.
  void reset() {
    sqlite3_reset(stmt_);
    // Bindings are cleared as well, so the next bind has to supply every parameter again.
    sqlite3_clear_bindings(stmt_);
  }

  std::string text(int column) const {
    // A NULL column gives an empty string. The length comes from sqlite3_column_bytes, so embedded
    // NUL bytes are kept.
    auto p = sqlite3_column_text(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

 private:
  void bindOne(int index, std::int64_t v) { check(sqlite3_bind_int64(stmt_, index, v)); }
  // int and bool are stored as 64-bit integers, bool as 1 or 0. Enum values are cast to int by the
  // callers.
  void bindOne(int index, int v) { check(sqlite3_bind_int64(stmt_, index, v)); }
  void bindOne(int index, bool v) { check(sqlite3_bind_int64(stmt_, index, v ? 1 : 0)); }
  void bindOne(int index, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the bound string may go away once bind
    // returns.
    check(sqlite3_bind_text(stmt_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  void bindOne(int index, const char* v) { bindOne(index, std::string(v)); }
  void bindOne(int index, std::nullptr_t) { check(sqlite3_bind_null(stmt_, index)); }
  // An empty optional becomes SQL NULL. Invitation expiry uses this for "never expires".
  void bindOne(int index, const std::optional<std::int64_t>& v) {
    if (v) {
      bindOne(index, *v);
    } else {
      bindOne(index, nullptr);
    }
  }
  void check(int rc) {
    if (rc != SQLITE_OK) throw SqliteError(std::string("storage: ") + sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "unknown error";
    sqlite3_free(error);
    throw SqliteError("storage: " + text);
  }
}

// BEGIN IMMEDIATE takes the write lock up front, so two writers never
// deadlock upgrading read transactions; the busy timeout makes them queue.
class WriteTransaction {
 public:
  // If the write lock cannot be taken within the busy timeout, this throws, and no object exists
  // to roll back.
  explicit WriteTransaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
  ~WriteTransaction() {
    // A transaction left by an early return or an exception is rolled back here. The result is
    // ignored, because a destructor must not throw.
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    exec(db_, "COMMIT");
    // done_ is set only after COMMIT succeeds, so a failed commit is still rolled back by the
    // destructor.
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// Each schema step runs once, in order; user_version counts the steps done.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE invites(
  code_hash TEXT PRIMARY KEY, hint TEXT NOT NULL, uses_left INTEGER NOT NULL,
  expires_at INTEGER, revoked INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
CREATE TABLE users(
  id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, username TEXT NOT NULL UNIQUE,
  display_name TEXT, password_hash TEXT NOT NULL,
  email_verified INTEGER NOT NULL DEFAULT 0, disabled INTEGER NOT NULL DEFAULT 0,
  twofa_method TEXT NOT NULL DEFAULT '', totp_secret TEXT NOT NULL DEFAULT '',
  totp_last_step INTEGER NOT NULL DEFAULT 0,
  presence_enabled INTEGER NOT NULL DEFAULT 1, presence_state TEXT NOT NULL DEFAULT '',
  presence_updated_at INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
CREATE TABLE codes(
  user_id TEXT NOT NULL, purpose INTEGER NOT NULL, code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL, tries INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(user_id, purpose));
CREATE TABLE tokens(
  hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, kind INTEGER NOT NULL,
  expires_at INTEGER NOT NULL, method TEXT NOT NULL DEFAULT '',
  totp_secret TEXT NOT NULL DEFAULT '', failures INTEGER NOT NULL DEFAULT 0);
CREATE INDEX tokens_user ON tokens(user_id);
CREATE TABLE devices(
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, name TEXT NOT NULL,
  identity_key TEXT NOT NULL, signed_pre_key TEXT NOT NULL, signed_pre_key_sig TEXT NOT NULL,
  created_at INTEGER NOT NULL, revoked_at INTEGER);
CREATE INDEX devices_user ON devices(user_id);
CREATE TABLE prekeys(
  device_id TEXT NOT NULL, key_index INTEGER NOT NULL, key TEXT NOT NULL,
  PRIMARY KEY(device_id, key_index)) WITHOUT ROWID;
CREATE TABLE messages(
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, device_id TEXT NOT NULL,
  sender_username TEXT NOT NULL, sender_device_id TEXT NOT NULL, ciphertext TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX messages_device ON messages(device_id, seq);
CREATE TABLE files(
  id TEXT PRIMARY KEY, sender_id TEXT NOT NULL, recipient_id TEXT NOT NULL,
  name TEXT NOT NULL, note TEXT NOT NULL, size_bytes INTEGER NOT NULL, sha256 TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX files_recipient ON files(recipient_id);
CREATE INDEX files_created ON files(created_at);
)sql",
};

sqlite3* openConnection(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    throw SqliteError("storage: cannot open database: " + text);
  }
  // Another connection's write makes this one wait up to 10000 ms before SQLITE_BUSY is raised.
  sqlite3_busy_timeout(db, 10000);
  try {
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  return db;
}

// Runs inside one write transaction, so a failed step leaves the database at its previous version.
// Example: a new file has user_version 0 and one step exists, so kMigrations[0] runs and the
// version becomes 1. At 1 nothing runs, and a version above 1 is refused.
void migrate(sqlite3* db) {
  WriteTransaction tx(db);
  Statement version(db, "PRAGMA user_version");
  version.step();
  auto done = version.integer(0);
  constexpr auto total = static_cast<std::int64_t>(std::size(kMigrations));
  if (done > total) throw SqliteError("storage: the database is newer than this relay");
  for (auto i = done; i < total; ++i) exec(db, kMigrations[i]);
  exec(db, ("PRAGMA user_version=" + std::to_string(total)).c_str());
  tx.commit();
}

// The column order must match the indices in readUser. display_name can be NULL because
// registerUser does not set it, and COALESCE turns that into ''.
constexpr const char* kUserColumns =
    "id, email, username, COALESCE(display_name, ''), password_hash, email_verified, disabled, "
    "twofa_method, totp_secret, presence_enabled, presence_state, presence_updated_at";

UserRecord readUser(const Statement& s) {
  UserRecord u;
  u.id = s.text(0);
  u.email = s.text(1);
  u.username = s.text(2);
  u.displayName = s.text(3);
  u.passwordHash = s.text(4);
  u.emailVerified = s.integer(5) != 0;
  u.disabled = s.integer(6) != 0;
  u.twofaMethod = s.text(7);
  u.totpSecret = s.text(8);
  u.presenceEnabled = s.integer(9) != 0;
  u.presenceState = s.text(10);
  u.presenceUpdatedAt = s.integer(11);
  return u;
}

// Column 7 is 1 while the device is not revoked. Column 8 is the device's remaining prekeys,
// counted by a subquery for each row.
constexpr const char* kDeviceColumns =
    "d.id, d.user_id, d.name, d.identity_key, d.signed_pre_key, d.signed_pre_key_sig, "
    "d.created_at, d.revoked_at IS NULL, "
    "(SELECT COUNT(*) FROM prekeys p WHERE p.device_id = d.id)";

DeviceRecord readDevice(const Statement& s) {
  DeviceRecord d;
  d.id = s.text(0);
  d.userId = s.text(1);
  d.name = s.text(2);
  d.identityKey = s.text(3);
  d.signedPreKey = s.text(4);
  d.signedPreKeySig = s.text(5);
  d.createdAt = s.integer(6);
  d.active = s.integer(7) != 0;
  d.availablePrekeys = s.integer(8);
  return d;
}

// The LEFT JOIN keeps a file whose sender row is absent, with an empty sender username.
constexpr const char* kFileColumns =
    "f.id, f.sender_id, f.recipient_id, f.name, f.note, f.sha256, f.size_bytes, f.created_at, "
    "COALESCE(u.username, '')";

FileRecord readFile(const Statement& s) {
  FileRecord f;
  f.id = s.text(0);
  f.senderId = s.text(1);
  f.recipientId = s.text(2);
  f.name = s.text(3);
  f.note = s.text(4);
  f.sha256 = s.text(5);
  f.sizeBytes = s.integer(6);
  f.createdAt = s.integer(7);
  f.senderUsername = s.text(8);
  return f;
}

// Every public method borrows a connection through a Lease for its whole call. Methods whose
// statements have to agree wrap them in a WriteTransaction. Messages take a separate batched path
// through enqueueMessage.
class SqliteRelayStore final : public RelayStore {
 public:
  // The first connection applies the migrations before any other connection exists. It is closed
  // if they fail; otherwise it becomes the first idle connection of the pool.
  explicit SqliteRelayStore(std::string path) : path_(std::move(path)) {
    auto db = openConnection(path_);
    try {
      migrate(db);
    } catch (...) {
      sqlite3_close(db);
      throw;
    }
    idle_.push_back(db);
  }

  ~SqliteRelayStore() override {
    // Closes the connections currently in the idle list.
    for (auto* db : idle_) sqlite3_close(db);
  }

  // --- invitations -------------------------------------------------------

  void addInvite(const std::string& codeHash, const std::string& hint, std::int64_t uses,
                 std::optional<std::int64_t> expiresAt, std::int64_t now) override {
    Lease c(*this);
    Statement(c,
              "INSERT INTO invites(code_hash, hint, uses_left, expires_at, created_at) "
              "VALUES(?, ?, ?, ?, ?)")
        .bind(codeHash, hint, uses, expiresAt, now)
        .run();
  }

  std::vector<InviteRecord> invites() override {
    Lease c(*this);
    Statement s(c,
                "SELECT hint, uses_left, expires_at, revoked, created_at FROM invites "
                "ORDER BY created_at");
    std::vector<InviteRecord> out;
    while (s.step()) {
      InviteRecord r;
      r.hint = s.text(0);
      r.usesLeft = s.integer(1);
      // A NULL expiry stays an empty optional.
      if (!s.isNull(2)) r.expiresAt = s.integer(2);
      r.revoked = s.integer(3) != 0;
      r.createdAt = s.integer(4);
      out.push_back(std::move(r));
    }
    return out;
  }

  bool revokeInvite(const std::string& codeHash) override {
    Lease c(*this);
    Statement(c, "UPDATE invites SET revoked = 1 WHERE code_hash = ?").bind(codeHash).run();
    // sqlite3_changes reports the rows matched by the last statement on this connection. So
    // revoking an already revoked invitation still answers true, and an unknown hash answers
    // false.
    return sqlite3_changes(c) > 0;
  }

  // --- accounts ----------------------------------------------------------

  RegisterOutcome registerUser(const UserRecord& user, const std::string& inviteHash,
                               std::int64_t now) override {
    Lease c(*this);
    // The write lock is held before the checks, so two registrations cannot both pass the
    // invitation check and spend its last use. Each early return rolls back through the
    // destructor.
    WriteTransaction tx(c);
    {
      Statement invite(c,
                       "SELECT 1 FROM invites WHERE code_hash = ? AND revoked = 0 AND "
                       "uses_left > 0 AND (expires_at IS NULL OR expires_at > ?)");
      // An invitation whose expiry equals now already counts as expired.
      if (!invite.bind(inviteHash, now).step()) return RegisterOutcome::InviteInvalid;
    }
    // Email is checked before username, so when both are taken the answer is EmailTaken.
    if (Statement(c, "SELECT 1 FROM users WHERE email = ?").bind(user.email).step()) {
      return RegisterOutcome::EmailTaken;
    }
    if (Statement(c, "SELECT 1 FROM users WHERE username = ?").bind(user.username).step()) {
      return RegisterOutcome::UsernameTaken;
    }
    // Only these columns are written. The rest take their schema defaults: presence sharing on, no
    // two-factor method, email unverified, display name NULL.
    Statement(c,
              "INSERT INTO users(id, email, username, password_hash, created_at) "
              "VALUES(?, ?, ?, ?, ?)")
        .bind(user.id, user.email, user.username, user.passwordHash, now)
        .run();
    // The decrement commits together with the new user, so uses_left reaches 0 and the invitation
    // check then fails.
    Statement(c, "UPDATE invites SET uses_left = uses_left - 1 WHERE code_hash = ?")
        .bind(inviteHash)
        .run();
    tx.commit();
    return RegisterOutcome::Created;
  }

  // All three lookups go through findUser with a fixed column name. Only the value is bound.
  std::optional<UserRecord> userById(const std::string& id) override { return findUser("id", id); }
  std::optional<UserRecord> userByEmail(const std::string& email) override {
    return findUser("email", email);
  }
  std::optional<UserRecord> userByUsername(const std::string& username) override {
    return findUser("username", username);
  }

  void markEmailVerified(const std::string& userId) override {
    Lease c(*this);
    Statement(c, "UPDATE users SET email_verified = 1 WHERE id = ?").bind(userId).run();
  }

  void setPasswordHash(const std::string& userId, const std::string& hash) override {
    Lease c(*this);
    WriteTransaction tx(c);
    Statement(c, "UPDATE users SET password_hash = ? WHERE id = ?").bind(hash, userId).run();
    // Tokens of every kind are deleted in the same transaction as the password change.
    Statement(c, "DELETE FROM tokens WHERE user_id = ?").bind(userId).run();
    tx.commit();
  }

  void setTwofa(const std::string& userId, const std::string& method,
                const std::string& totpSecret) override {
    Lease c(*this);
    Statement(c, "UPDATE users SET twofa_method = ?, totp_secret = ? WHERE id = ?")
        .bind(method, totpSecret, userId)
        .run();
  }

  bool setDisabled(const std::string& email, bool disabled) override {
    Lease c(*this);
    WriteTransaction tx(c);
    Statement(c, "UPDATE users SET disabled = ? WHERE email = ?").bind(disabled, email).run();
    bool changed = sqlite3_changes(c) > 0;
    // Tokens are deleted only when an account was actually found and is being disabled. Enabling
    // restores nothing, and findToken skips disabled users on its own.
    if (changed && disabled) {
      Statement(c, "DELETE FROM tokens WHERE user_id = (SELECT id FROM users WHERE email = ?)")
          .bind(email)
          .run();
    }
    tx.commit();
    return changed;
  }

  bool claimTotpStep(const std::string& userId, std::int64_t step) override {
    Lease c(*this);
    // A compare-and-set: it succeeds only for a step above the last accepted one. Example: with
    // 100 stored, step 100 answers false, and 101 answers true and stores 101. An unknown user
    // answers false.
    Statement(c, "UPDATE users SET totp_last_step = ? WHERE id = ? AND totp_last_step < ?")
        .bind(step, userId, step)
        .run();
    return sqlite3_changes(c) > 0;
  }

  // --- codes and tokens --------------------------------------------------

  void putCode(const std::string& userId, CodePurpose purpose, const std::string& codeHash,
               std::int64_t expiresAt) override {
    Lease c(*this);
    // The key is (user_id, purpose), so INSERT OR REPLACE overwrites the previous code and resets
    // tries to 0.
    Statement(c,
              "INSERT OR REPLACE INTO codes(user_id, purpose, code_hash, expires_at, tries) "
              "VALUES(?, ?, ?, ?, 0)")
        .bind(userId, static_cast<int>(purpose), codeHash, expiresAt)
        .run();
  }

  CodeCheck checkCode(const std::string& userId, CodePurpose purpose, const std::string& codeHash,
                      std::int64_t now, int maxTries) override {
    Lease c(*this);
    // The read of tries and the following update or delete form one write transaction, so parallel
    // guesses cannot both use the same try count.
    WriteTransaction tx(c);
    Statement s(c,
                "SELECT code_hash, expires_at, tries FROM codes WHERE user_id = ? AND purpose = ?");
    if (!s.bind(userId, static_cast<int>(purpose)).step()) return CodeCheck::Missing;
    auto stored = s.text(0);
    auto expiresAt = s.integer(1);
    auto tries = s.integer(2);
    auto remove = [&] {
      Statement(c, "DELETE FROM codes WHERE user_id = ? AND purpose = ?")
          .bind(userId, static_cast<int>(purpose))
          .run();
    };
    // An expired code is deleted and reported as Missing even if the guess matches it.
    if (expiresAt <= now) {
      remove();
      tx.commit();
      return CodeCheck::Missing;
    }
    if (stored == codeHash) {
      remove();
      tx.commit();
      return CodeCheck::Accepted;
    }
    // Example with maxTries 5: the first four wrong guesses raise tries from 0 to 4. The fifth
    // sees 4 + 1 >= 5 and deletes the code, so later guesses get Missing.
    if (tries + 1 >= maxTries) {
      remove();
    } else {
      Statement(c, "UPDATE codes SET tries = tries + 1 WHERE user_id = ? AND purpose = ?")
          .bind(userId, static_cast<int>(purpose))
          .run();
    }
    tx.commit();
    return CodeCheck::Wrong;
  }

  void putToken(const std::string& tokenHash, const TokenRecord& token) override {
    Lease c(*this);
    // This is a plain INSERT, so a duplicate hash throws. failures starts at its default of 0.
    Statement(c,
              "INSERT INTO tokens(hash, user_id, kind, expires_at, method, totp_secret) "
              "VALUES(?, ?, ?, ?, ?, ?)")
        .bind(tokenHash, token.userId, static_cast<int>(token.kind), token.expiresAt, token.method,
              token.totpSecret)
        .run();
  }

  std::optional<TokenRecord> findToken(const std::string& tokenHash, TokenKind kind,
                                       std::int64_t now) override {
    Lease c(*this);
    // The join hides tokens of disabled accounts without deleting them. Matching on kind keeps,
    // for example, a setup token from being used as a bearer token.
    Statement s(c,
                "SELECT t.user_id, t.expires_at, t.method, t.totp_secret FROM tokens t "
                "JOIN users u ON u.id = t.user_id "
                "WHERE t.hash = ? AND t.kind = ? AND t.expires_at > ? AND u.disabled = 0");
    if (!s.bind(tokenHash, static_cast<int>(kind), now).step()) return std::nullopt;
    TokenRecord t;
    t.userId = s.text(0);
    // The kind comes from the argument, because the query only matched rows of that kind.
    t.kind = kind;
    t.expiresAt = s.integer(1);
    t.method = s.text(2);
    t.totpSecret = s.text(3);
    return t;
  }

  void updateSetupChoice(const std::string& tokenHash, const std::string& method,
                         const std::string& totpSecret) override {
    Lease c(*this);
    // A new choice resets failures to 0, so earlier wrong codes do not count against it.
    Statement(c, "UPDATE tokens SET method = ?, totp_secret = ?, failures = 0 WHERE hash = ?")
        .bind(method, totpSecret, tokenHash)
        .run();
  }

  void countTokenFailure(const std::string& tokenHash, int max) override {
    Lease c(*this);
    WriteTransaction tx(c);
    Statement(c, "UPDATE tokens SET failures = failures + 1 WHERE hash = ?").bind(tokenHash).run();
    // Example with max 3: the third failure brings failures to 3 and the same transaction deletes
    // the token.
    Statement(c, "DELETE FROM tokens WHERE hash = ? AND failures >= ?").bind(tokenHash, max).run();
    tx.commit();
  }

  void deleteToken(const std::string& tokenHash) override {
    Lease c(*this);
    Statement(c, "DELETE FROM tokens WHERE hash = ?").bind(tokenHash).run();
  }

  // --- devices and prekeys -----------------------------------------------

  void addDevice(const DeviceRecord& device, const std::vector<PrekeyEntry>& prekeys) override {
    Lease c(*this);
    WriteTransaction tx(c);
    std::vector<std::string> replaced;
    {
      // The ids are collected first and revoked after the loop.
      Statement s(c,
                  "SELECT id FROM devices WHERE user_id = ? AND identity_key = ? AND "
                  "revoked_at IS NULL");
      s.bind(device.userId, device.identityKey);
      while (s.step()) replaced.push_back(s.text(0));
    }
    // A replaced device is revoked at the new device's creation time and loses its prekeys and
    // queued messages in the same transaction.
    for (const auto& id : replaced) revokeLocked(c, id, device.createdAt);
    Statement(c,
              "INSERT INTO devices(id, user_id, name, identity_key, signed_pre_key, "
              "signed_pre_key_sig, created_at) VALUES(?, ?, ?, ?, ?, ?, ?)")
        .bind(device.id, device.userId, device.name, device.identityKey, device.signedPreKey,
              device.signedPreKeySig, device.createdAt)
        .run();
    insertPrekeys(c, device.id, prekeys);
    tx.commit();
  }

  std::vector<DeviceRecord> activeDevices(const std::string& userId) override {
    Lease c(*this);
    Statement s(c, std::string("SELECT ") + kDeviceColumns +
                       " FROM devices d WHERE d.user_id = ? AND d.revoked_at IS NULL "
                       "ORDER BY d.created_at, d.rowid");
    s.bind(userId);
    std::vector<DeviceRecord> out;
    while (s.step()) out.push_back(readDevice(s));
    return out;
  }

  std::optional<DeviceRecord> device(const std::string& deviceId) override {
    Lease c(*this);
    Statement s(c, std::string("SELECT ") + kDeviceColumns + " FROM devices d WHERE d.id = ?");
    // Revoked devices are returned too, with active set to false.
    if (!s.bind(deviceId).step()) return std::nullopt;
    return readDevice(s);
  }

  void revokeDevice(const std::string& deviceId, std::int64_t now) override {
    Lease c(*this);
    WriteTransaction tx(c);
    // revokeLocked issues three statements; this transaction makes them commit together.
    revokeLocked(c, deviceId, now);
    tx.commit();
  }

  std::int64_t putPrekeys(const std::string& deviceId,
                          const std::vector<PrekeyEntry>& prekeys) override {
    Lease c(*this);
    WriteTransaction tx(c);
    insertPrekeys(c, deviceId, prekeys);
    // The count is taken after the insert. An index already present replaces its row instead of
    // adding one, so the stock can grow by less than the list's size.
    Statement count(c, "SELECT COUNT(*) FROM prekeys WHERE device_id = ?");
    count.bind(deviceId).step();
    auto stock = count.integer(0);
    tx.commit();
    return stock;
  }

  std::optional<PrekeyEntry> consumePrekey(const std::string& deviceId) override {
    Lease c(*this);
    WriteTransaction tx(c);
    // The lowest index goes first. A revoked device, or one without keys, gives nullopt and leaves
    // nothing changed.
    Statement s(c,
                "SELECT p.key_index, p.key FROM prekeys p JOIN devices d ON d.id = p.device_id "
                "WHERE p.device_id = ? AND d.revoked_at IS NULL ORDER BY p.key_index LIMIT 1");
    if (!s.bind(deviceId).step()) return std::nullopt;
    PrekeyEntry entry{s.integer(0), s.text(1)};
    Statement(c, "DELETE FROM prekeys WHERE device_id = ? AND key_index = ?")
        .bind(deviceId, entry.index)
        .run();
    tx.commit();
    return entry;
  }

  // --- messages ----------------------------------------------------------

  // Group commit: senders that arrive while a commit is on its way to disk
  // are written together in the next transaction, so one sync serves many
  // messages. Each caller still returns only once its own message is durable.
  void enqueueMessage(const QueuedMessage& m) override {
    // me lives on this thread's stack. Its pointer in pendingMessages_ stays valid, because this
    // call does not return until the thread that wrote the batch has marked it done.
    PendingMessage me{&m, false, nullptr};
    std::unique_lock lock(batchMutex_);
    pendingMessages_.push_back(&me);
    while (!me.done) {
      // While another thread writes, wait. On waking, either this message was in that batch and
      // done is set, or the loop comes round and this thread may become the writer.
      if (committing_) {
        batchDone_.wait(lock);
        continue;
      }
      committing_ = true;
      auto batch = std::move(pendingMessages_);
      // The moved-from vector is cleared so it is in a known empty state for the next senders.
      pendingMessages_.clear();
      // The mutex is released during the disk write, so new senders can queue for the next batch
      // meanwhile.
      lock.unlock();
      std::exception_ptr error;
      try {
        writeMessages(batch);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      for (auto* p : batch) {
        p->done = true;
        // Every message of a failed batch gets the same exception, so every caller in it throws.
        p->error = error;
      }
      committing_ = false;
      // Waiters whose message was in this batch return, and one of the others takes the next
      // batch.
      batchDone_.notify_all();
    }
    if (me.error) std::rethrow_exception(me.error);
  }

  std::vector<QueuedMessage> takeMessages(const std::string& deviceId,
                                          std::int64_t limit) override {
    Lease c(*this);
    WriteTransaction tx(c);
    Statement s(c,
                "SELECT seq, id, sender_username, sender_device_id, ciphertext, created_at "
                "FROM messages WHERE device_id = ? ORDER BY seq LIMIT ?");
    s.bind(deviceId, limit);
    std::vector<QueuedMessage> out;
    // Rows come in seq order under the write lock, so deleting up to the last seq read removes
    // exactly the rows returned.
    std::int64_t last = -1;
    while (s.step()) {
      last = s.integer(0);
      out.push_back({s.text(1), deviceId, s.text(2), s.text(3), s.text(4), s.integer(5)});
    }
    // With nothing found, the transaction is rolled back by the destructor, having changed
    // nothing.
    if (out.empty()) return out;
    Statement(c, "DELETE FROM messages WHERE device_id = ? AND seq <= ?")
        .bind(deviceId, last)
        .run();
    tx.commit();
    return out;
  }

  // --- files -------------------------------------------------------------

  void addFile(const FileRecord& f) override {
    Lease c(*this);
    Statement(c,
              "INSERT INTO files(id, sender_id, recipient_id, name, note, size_bytes, sha256, "
              "created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(f.id, f.senderId, f.recipientId, f.name, f.note, f.sizeBytes, f.sha256, f.createdAt)
        .run();
  }

  std::optional<FileRecord> file(const std::string& fileId) override {
    Lease c(*this);
    Statement s(c, std::string("SELECT ") + kFileColumns +
                       " FROM files f LEFT JOIN users u ON u.id = f.sender_id WHERE f.id = ?");
    if (!s.bind(fileId).step()) return std::nullopt;
    return readFile(s);
  }

  bool removeFile(const std::string& fileId) override {
    Lease c(*this);
    Statement(c, "DELETE FROM files WHERE id = ?").bind(fileId).run();
    // True only when a record was deleted. The sweeper removes the stored bytes only in that case.
    return sqlite3_changes(c) > 0;
  }

  std::vector<FileRecord> pendingFiles(const std::string& recipientId) override {
    Lease c(*this);
    Statement s(c, std::string("SELECT ") + kFileColumns +
                       " FROM files f LEFT JOIN users u ON u.id = f.sender_id "
                       "WHERE f.recipient_id = ? ORDER BY f.created_at, f.rowid");
    s.bind(recipientId);
    std::vector<FileRecord> out;
    while (s.step()) out.push_back(readFile(s));
    return out;
  }

  std::vector<std::string> filesCreatedBefore(std::int64_t time) override {
    Lease c(*this);
    // Only records strictly older than time are listed.
    Statement s(c, "SELECT id FROM files WHERE created_at < ?");
    s.bind(time);
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
  }

  std::vector<std::string> allFileIds() override {
    Lease c(*this);
    Statement s(c, "SELECT id FROM files");
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
  }

  // --- presence ----------------------------------------------------------

  void setPresenceEnabled(const std::string& userId, bool enabled) override {
    Lease c(*this);
    // Leaves presence_state and its time untouched.
    Statement(c, "UPDATE users SET presence_enabled = ? WHERE id = ?").bind(enabled, userId).run();
  }

  void setPresenceState(const std::string& userId, const std::string& state,
                        std::int64_t now) override {
    Lease c(*this);
    // Leaves presence_enabled untouched.
    Statement(c, "UPDATE users SET presence_state = ?, presence_updated_at = ? WHERE id = ?")
        .bind(state, now, userId)
        .run();
  }

  void purgeExpired(std::int64_t now) override {
    Lease c(*this);
    WriteTransaction tx(c);
    // Rows whose expiry equals now are purged, consistent with findToken, which accepts only
    // expires_at > now.
    Statement(c, "DELETE FROM tokens WHERE expires_at <= ?").bind(now).run();
    Statement(c, "DELETE FROM codes WHERE expires_at <= ?").bind(now).run();
    tx.commit();
  }

 private:
  // done and error are written by the thread that committed the batch, while holding batchMutex_.
  struct PendingMessage {
    const QueuedMessage* message;
    bool done = false;
    std::exception_ptr error;
  };

  // One transaction, and so one sync, covers the whole batch, reusing one prepared statement. If
  // any insert fails, for example on a duplicate id, the whole batch is rolled back.
  void writeMessages(const std::vector<PendingMessage*>& batch) {
    Lease c(*this);
    WriteTransaction tx(c);
    Statement insert(c,
                     "INSERT INTO messages(id, device_id, sender_username, sender_device_id, "
                     "ciphertext, created_at) VALUES(?, ?, ?, ?, ?, ?)");
    for (const auto* p : batch) {
      const auto& m = *p->message;
      insert
          .bind(m.id, m.recipientDeviceId, m.senderUsername, m.senderDeviceId, m.ciphertext,
                m.createdAt)
          .run();
      insert.reset();
    }
    tx.commit();
  }

  // A connection borrowed from the pool for one operation.
  class Lease {
   public:
    // Each method declares its Lease before its statements, so the statements are finalized before
    // the destructor gives the connection back.
    explicit Lease(SqliteRelayStore& store) : store_(store), db_(store.acquire()) {}
    ~Lease() { store_.release(db_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    operator sqlite3*() const { return db_; }

   private:
    SqliteRelayStore& store_;
    sqlite3* db_;
  };

  // The pool only grows. When no connection is idle, a new one is opened outside the mutex, and
  // every released one stays in the pool.
  sqlite3* acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto* db = idle_.back();
        idle_.pop_back();
        return db;
      }
    }
    return openConnection(path_);
  }

  void release(sqlite3* db) {
    std::lock_guard lock(mutex_);
    idle_.push_back(db);
  }

  // column is pasted into the SQL text; the callers pass only "id", "email" or "username".
  std::optional<UserRecord> findUser(const char* column, const std::string& value) {
    Lease c(*this);
    Statement s(c, std::string("SELECT ") + kUserColumns + " FROM users WHERE " + column + " = ?");
    if (!s.bind(value).step()) return std::nullopt;
    return readUser(s);
  }

  // Expects the caller's open WriteTransaction. A device that was already revoked keeps its first
  // revoked_at, while its prekeys and messages are deleted again.
  static void revokeLocked(sqlite3* c, const std::string& deviceId, std::int64_t now) {
    Statement(c, "UPDATE devices SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL")
        .bind(now, deviceId)
        .run();
    Statement(c, "DELETE FROM prekeys WHERE device_id = ?").bind(deviceId).run();
    Statement(c, "DELETE FROM messages WHERE device_id = ?").bind(deviceId).run();
  }

  static void insertPrekeys(sqlite3* c, const std::string& deviceId,
                            const std::vector<PrekeyEntry>& prekeys) {
    // A re-sent index replaces the stored key: the device keeps only the
    // secret of its latest upload.
    Statement s(c, "INSERT OR REPLACE INTO prekeys(device_id, key_index, key) VALUES(?, ?, ?)");
    // The statement is reset after each row, so the next bind starts from a clean state.
    for (const auto& p : prekeys) {
      s.bind(deviceId, p.index, p.key).run();
      s.reset();
    }
  }

  std::string path_;
  // Guards only idle_.
  std::mutex mutex_;
  std::vector<sqlite3*> idle_;

  // Guards pendingMessages_, committing_ and the done and error fields of queued entries.
  std::mutex batchMutex_;
  std::condition_variable batchDone_;
  std::vector<PendingMessage*> pendingMessages_;
  bool committing_ = false;
};

}  // namespace

// Throws SqliteError if the database cannot be opened or migrated.
std::unique_ptr<RelayStore> openSqliteRelayStore(const std::string& path) {
  return std::make_unique<SqliteRelayStore>(path);
}

}  // namespace vorna::relay
