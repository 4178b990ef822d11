#pragma once
// What the relay keeps, behind one interface: accounts, invitations, codes and
// tokens (only as hashes), devices with their prekeys, message queues, file
// records and presence. SQLite implements it; a shared database can later.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorna::relay {

struct UserRecord {
  std::string id, email, username, displayName, passwordHash;
  bool emailVerified = false;
  bool disabled = false;
  std::string twofaMethod;  // "", "email_otp" or "totp"
  std::string totpSecret;   // base32, only with "totp"
  bool presenceEnabled = true;
  std::string presenceState;
  std::int64_t presenceUpdatedAt = 0;
};

struct InviteRecord {
  std::string hint;  // the first characters of the code, for listing
  std::int64_t usesLeft = 0;
  std::optional<std::int64_t> expiresAt;
  bool revoked = false;
  std::int64_t createdAt = 0;
};

enum class RegisterOutcome { Created, InviteInvalid, EmailTaken, UsernameTaken };

enum class TokenKind { Bearer, Setup, Pending };

struct TokenRecord {
  std::string userId;
  TokenKind kind = TokenKind::Bearer;
  std::int64_t expiresAt = 0;
  std::string method;      // setup: chosen method; pending: the user's method
  std::string totpSecret;  // setup with "totp": the secret being confirmed
};

enum class CodePurpose { VerifyEmail, TwofaSetup, SignIn, ResetPassword };
enum class CodeCheck { Accepted, Wrong, Missing };

struct PrekeyEntry {
  std::int64_t index = 0;
  std::string key;
};

struct DeviceRecord {
  std::string id, userId, name, identityKey, signedPreKey, signedPreKeySig;
  std::int64_t createdAt = 0;
  bool active = true;
  std::int64_t availablePrekeys = 0;
};

struct QueuedMessage {
  std::string id, recipientDeviceId, senderUsername, senderDeviceId, ciphertext;
  std::int64_t createdAt = 0;
};

struct FileRecord {
  std::string id, senderId, recipientId, name, note, sha256;
  std::int64_t sizeBytes = 0;
  std::int64_t createdAt = 0;
  std::string senderUsername;  // filled in when read
};

class RelayStore {
 public:
  virtual ~RelayStore() = default;

  // Invitations are looked up by the hash of their code.
  virtual void addInvite(const std::string& codeHash, const std::string& hint, std::int64_t uses,
                         std::optional<std::int64_t> expiresAt, std::int64_t now) = 0;
  virtual std::vector<InviteRecord> invites() = 0;
  virtual bool revokeInvite(const std::string& codeHash) = 0;

  // Creates the account and spends one use of the invitation, atomically.
  virtual RegisterOutcome registerUser(const UserRecord& user, const std::string& inviteHash,
                                       std::int64_t now) = 0;
  virtual std::optional<UserRecord> userById(const std::string& id) = 0;
  virtual std::optional<UserRecord> userByEmail(const std::string& email) = 0;
  virtual std::optional<UserRecord> userByUsername(const std::string& username) = 0;
  virtual void markEmailVerified(const std::string& userId) = 0;
  // Also ends every session of the account.
  virtual void setPasswordHash(const std::string& userId, const std::string& hash) = 0;
  virtual void setTwofa(const std::string& userId, const std::string& method,
                        const std::string& totpSecret) = 0;
  // Also ends every session of the account when disabling.
  virtual bool setDisabled(const std::string& email, bool disabled) = 0;
  // Accepts each authenticator time step once per account.
  virtual bool claimTotpStep(const std::string& userId, std::int64_t step) = 0;

  // One live code per account and purpose; a new one replaces the old.
  virtual void putCode(const std::string& userId, CodePurpose purpose, const std::string& codeHash,
                       std::int64_t expiresAt) = 0;
  // Spends the code when it matches; counts a wrong try and drops the code
  // after `maxTries` of them.
  virtual CodeCheck checkCode(const std::string& userId, CodePurpose purpose,
                              const std::string& codeHash, std::int64_t now, int maxTries) = 0;

  virtual void putToken(const std::string& tokenHash, const TokenRecord& token) = 0;
  virtual std::optional<TokenRecord> findToken(const std::string& tokenHash, TokenKind kind,
                                               std::int64_t now) = 0;
  virtual void updateSetupChoice(const std::string& tokenHash, const std::string& method,
                                 const std::string& totpSecret) = 0;
  // Counts a wrong code against a setup or pending token; drops it after `max`.
  virtual void countTokenFailure(const std::string& tokenHash, int max) = 0;
  virtual void deleteToken(const std::string& tokenHash) = 0;

  // Registers a device; an older active device of the same account with the
  // same identity key (the same machine signing in again) stops being one.
  virtual void addDevice(const DeviceRecord& device, const std::vector<PrekeyEntry>& prekeys) = 0;
  virtual std::vector<DeviceRecord> activeDevices(const std::string& userId) = 0;
  virtual std::optional<DeviceRecord> device(const std::string& deviceId) = 0;
  virtual void revokeDevice(const std::string& deviceId, std::int64_t now) = 0;
  // Adds prekeys, replacing any with the same index; answers the stock.
  virtual std::int64_t putPrekeys(const std::string& deviceId,
                                  const std::vector<PrekeyEntry>& prekeys) = 0;
  // Hands out one prekey of an active device and deletes it in one step.
  virtual std::optional<PrekeyEntry> consumePrekey(const std::string& deviceId) = 0;

  virtual void enqueueMessage(const QueuedMessage& message) = 0;
  // Oldest first; the messages returned are deleted in the same transaction.
  virtual std::vector<QueuedMessage> takeMessages(const std::string& deviceId,
                                                  std::int64_t limit) = 0;

  virtual void addFile(const FileRecord& file) = 0;
  virtual std::optional<FileRecord> file(const std::string& fileId) = 0;
  virtual bool removeFile(const std::string& fileId) = 0;
  virtual std::vector<FileRecord> pendingFiles(const std::string& recipientId) = 0;
  virtual std::vector<std::string> filesCreatedBefore(std::int64_t time) = 0;
  virtual std::vector<std::string> allFileIds() = 0;

  virtual void setPresenceEnabled(const std::string& userId, bool enabled) = 0;
  virtual void setPresenceState(const std::string& userId, const std::string& state,
                                std::int64_t now) = 0;

  // Drops expired tokens and codes.
  virtual void purgeExpired(std::int64_t now) = 0;
};

// Opens (creating or migrating) the SQLite database at `path` in WAL mode.
std::unique_ptr<RelayStore> openSqliteRelayStore(const std::string& path);

}  // namespace vorna::relay
