#pragma once
// Protection at rest for the records that hold secrets (the session token,
// the device's keys, the conversations): the JSON text is sealed under a
// per-user master key before it reaches storage.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret.h"

namespace vorna {

class DataProtector {
 public:
  virtual ~DataProtector() = default;

  // Seals the text. `context` (the storage key) is bound into the seal, so a
  // sealed value moved to another key does not open there. The result starts
  // with kProtectedPrefix and never parses as JSON. Fails when the master key
  // is unavailable.
  virtual std::string protect(std::string_view plainText, std::string_view context) = 0;

  // Opens a sealed value; nothing when it was sealed under another key or
  // context or has been altered. Fails when the master key is unavailable.
  virtual std::optional<std::string> unprotect(std::string_view protectedText,
                                               std::string_view context) = 0;
};

// Every protected value starts with this text; plain JSON never does.
inline constexpr std::string_view kProtectedPrefix = "vorna-protected:v1:";

inline bool looksProtected(std::string_view text) {
  return text.starts_with(kProtectedPrefix);
}

// Where the 32-byte master key comes from.
class MasterKeySource {
 public:
  virtual ~MasterKeySource() = default;
  // The key, created on first use. Fails when it cannot be read or made.
  virtual SecretBytes loadOrCreate() = 0;
};

// A key file in the profile folder, readable by its owner only, created
// atomically (exclusive create, write, sync, then linked into place).
std::unique_ptr<MasterKeySource> makeKeyFileMasterKey(std::filesystem::path profile);

// The user's Secret Service (libsecret) where one runs; otherwise the key
// file in the profile folder. A profile whose key lives in the Secret Service
// keeps using it: when the service is unreachable later, loading fails
// instead of starting a new key that would orphan every record.
std::unique_ptr<MasterKeySource> makeDefaultMasterKey(std::filesystem::path profile);

// AES-256-GCM under the master key, fetched once on first use and wiped when
// the protector goes away.
std::shared_ptr<DataProtector> makeDataProtector(std::unique_ptr<MasterKeySource> source);

}  // namespace vorna
