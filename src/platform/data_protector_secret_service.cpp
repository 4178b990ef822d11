// The master key kept in the user's Secret Service (libsecret over D-Bus),
// with the profile's key file as the fall-back where no service runs.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "crypto/encoding.h"
#include "crypto/random.h"
#include "platform/data_protector.h"
#include "platform/paths.h"

namespace vorna {
namespace {

// Decoded length the stored key must have; lookup treats any other length as damage.
constexpr std::size_t kMasterKeySize = 32;

// Built once on first call; items are found by a single string attribute, the profile's path, and
// the entry with a null name ends the attribute list.
const SecretSchema* masterKeySchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "net.vornatalk.desktop.MasterKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Frees a GError on every path out.
struct ErrorSlot {
  GError* error = nullptr;
  ~ErrorSlot() {
    if (error != nullptr) g_error_free(error);
  }
};

[[noreturn]] void unavailable() {
  throw std::runtime_error(
      "data protection unavailable: the Secret Service that holds this profile's key cannot be "
      "reached");
}

// Where the key lives is fixed per profile: an existing master.key keeps the key file, and a
// marker file records that the key is in the Secret Service.
class SecretServiceMasterKey final : public MasterKeySource {
 public:
  explicit SecretServiceMasterKey(std::filesystem::path profile)
      : profile_(std::move(profile)), keyFile_(makeKeyFileMasterKey(profile_)) {}

  // Cases in order: key file present, use it; key found, pin the profile if not yet pinned;
  // service unreachable, fail when pinned, else use the key file; no key yet, make and store one,
  // falling back to the key file when storing fails on an unpinned profile.
  SecretBytes loadOrCreate() override {
    // A profile that already uses a key file keeps it, even when a Secret
    // Service shows up later.
    if (std::filesystem::exists(profile_ / "master.key")) return keyFile_->loadOrCreate();
    bool pinned = std::filesystem::exists(marker());
    bool reachable = true;
    if (auto key = lookup(reachable)) {
      if (!pinned) writeMarker();
      return std::move(*key);
    }
    if (!reachable) {
      if (pinned) unavailable();
      return keyFile_->loadOrCreate();
    }
    SecretBytes key(kMasterKeySize);
    fillRandom({key.data(), key.size()});
    if (!store(key)) {
      if (pinned) unavailable();
      return keyFile_->loadOrCreate();
    }
    // Written only after a successful store, so a failed store never pins a profile to a key the
    // service lacks.
    writeMarker();
    return key;
  }

 private:
  std::filesystem::path marker() const { return profile_ / "master.key.in-secret-service"; }

  // Made absolute so the same profile matches whatever the current working directory is.
  std::string profileAttribute() const { return std::filesystem::absolute(profile_).string(); }

  // An error means the service is unreachable. Null text without an error means no key is stored
  // yet. A value that fails to decode or has the wrong length throws instead of returning nothing,
  // so a damaged entry never leads to a new key. The text is freed before that throw.
  std::optional<SecretBytes> lookup(bool& reachable) const {
    ErrorSlot slot;
    gchar* text = secret_password_lookup_sync(masterKeySchema(), nullptr, &slot.error, "profile",
                                              profileAttribute().c_str(), nullptr);
    if (slot.error != nullptr) {
      reachable = false;
      return std::nullopt;
    }
    if (text == nullptr) return std::nullopt;
    std::optional<SecretBytes> key;
    try {
      SecretBytes decoded(base64Decode(text));
      if (decoded.size() == kMasterKeySize) key = std::move(decoded);
    } catch (const std::exception&) {
    }
    secret_password_free(text);
    if (!key) throw std::runtime_error("the master key in the Secret Service is damaged");
    return key;
  }

  bool store(const SecretBytes& key) const {
    std::string text = base64Encode(key);
    ErrorSlot slot;
    gboolean ok = secret_password_store_sync(
        masterKeySchema(), SECRET_COLLECTION_DEFAULT, "VORNA TALK local records key", text.c_str(),
        nullptr, &slot.error, "profile", profileAttribute().c_str(), nullptr);
    // Wipes the base64 copy of the key once the service has it.
    secureWipe(text.data(), text.size());
    return ok && slot.error == nullptr;
  }

  // Remembers that this profile's key lives in the Secret Service.
  void writeMarker() const {
    ensurePrivateDir(profile_);
    // The marker stays empty: only its existence is checked. No O_EXCL, so an existing marker is
    // simply reopened.
    int fd = ::open(marker().c_str(), O_CREAT | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }

  std::filesystem::path profile_;
  std::unique_ptr<MasterKeySource> keyFile_;
};

}  // namespace

std::unique_ptr<MasterKeySource> makeDefaultMasterKey(std::filesystem::path profile) {
  return std::make_unique<SecretServiceMasterKey>(std::move(profile));
}

}  // namespace vorna
