/*
 * Seals record text with AES-GCM under a 32-byte master key kept in the profile's master.key file.
 * The sealed form is kProtectedPrefix followed by base64 of IV, ciphertext and tag. The storage
 * key is bound in as associated data, so a value copied under another key does not open. The
 * protector loads or creates the key on first use, caches it under a mutex, and reports unreadable
 * seals as nothing, while key-file errors throw.
 */
#include "platform/data_protector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "crypto/aead.h"
#include "crypto/encoding.h"
#include "crypto/random.h"
#include "platform/paths.h"

namespace vorna {
namespace {

constexpr std::size_t kMasterKeySize = 32;
// The AES-GCM IV and tag sizes; any seal shorter than their 28 bytes together is unreadable.
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;
// Bound into every seal together with the storage key.
constexpr std::string_view kSealLabel = "vorna:record-seal-v1|";

// Reads errno when it throws, so errno must still hold the failing call's value at that point.
[[noreturn]] void failErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Closes a descriptor on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Loops over partial writes and retries on EINTR. Example: writing 32 bytes, a write that returns
// 20 leaves 12 for the next pass.
void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      failErrno("cannot write the master key file");
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Syncs the directory so the new file's entry survives a crash; failures here are ignored.
void syncFolder(const std::filesystem::path& dir) {
  FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

class KeyFileMasterKey final : public MasterKeySource {
 public:
  explicit KeyFileMasterKey(std::filesystem::path profile) : profile_(std::move(profile)) {}

  SecretBytes loadOrCreate() override {
    if (auto key = read()) return std::move(*key);
    return create();
  }

 private:
  std::filesystem::path file() const { return profile_ / "master.key"; }

  // The key, or nothing when the file does not exist.
  std::optional<SecretBytes> read() const {
    // O_NOFOLLOW refuses a symbolic link at the key path.
    FileDescriptor fd(::open(file().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) return std::nullopt;
      failErrno("cannot open the master key file");
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) failErrno("cannot read the master key file");
    // Only a regular file of exactly kMasterKeySize bytes counts as a key.
    if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(kMasterKeySize)) {
      throw std::runtime_error("the master key file is damaged");
    }
    SecretBytes key(kMasterKeySize);
    std::size_t got = 0;
    while (got < kMasterKeySize) {
      ssize_t n = ::read(fd.get(), key.data() + got, kMasterKeySize - got);
      if (n < 0 && errno == EINTR) continue;
      // Reaching end of file before 32 bytes counts as damage, just as a read error does.
      if (n <= 0) throw std::runtime_error("the master key file is damaged");
      got += static_cast<std::size_t>(n);
    }
    return key;
  }

  // Writes a fresh key under a temporary name (exclusive create, owner-only,
  // synced) and moves it into place without replacing a file that another
  // process created meanwhile; that one wins and is read back.
  SecretBytes create() const {
    ensurePrivateDir(profile_);
    SecretBytes key(kMasterKeySize);
    fillRandom({key.data(), key.size()});
    // A random suffix plus O_EXCL, so that two creators never write the same temporary file.
    auto temp = profile_ / ("master.key.new-" + hexEncode(randomBytes(8)));
    {
      FileDescriptor fd(
          ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd.get() < 0) failErrno("cannot create the master key file");
      try {
        writeAll(fd.get(), key.data(), key.size());
        if (::fsync(fd.get()) != 0) failErrno("cannot sync the master key file");
      } catch (...) {
        ::unlink(temp.c_str());
        throw;
      }
    }
    // RENAME_NOREPLACE fails with EEXIST when master.key already exists, instead of overwriting
    // it.
    bool placed =
        ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file().c_str(), RENAME_NOREPLACE) == 0;
    // Saved at once, because the unlink calls below can change errno.
    int placeError = errno;
    if (!placed && placeError == EINVAL) {
      // A file system without no-replace renames: a hard link never replaces.
      placed = ::link(temp.c_str(), file().c_str()) == 0;
      placeError = errno;
      ::unlink(temp.c_str());
    }
    if (!placed) {
      ::unlink(temp.c_str());
      // Any error other than an existing file is a real failure; errno is restored so that
      // failErrno reports it.
      if (placeError != EEXIST) {
        errno = placeError;
        failErrno("cannot store the master key file");
      }
      // Another process placed its key first; ours is discarded and theirs is used. If their file
      // is gone again by now, creation fails.
      if (auto theirs = read()) return std::move(*theirs);
      throw std::runtime_error("the master key file is damaged");
    }
    syncFolder(profile_);
    return key;
  }

  std::filesystem::path profile_;
};

class AesGcmDataProtector final : public DataProtector {
 public:
  explicit AesGcmDataProtector(std::unique_ptr<MasterKeySource> source)
      : source_(std::move(source)) {}

  std::string protect(std::string_view plainText, std::string_view context) override {
    auto sealed = aesGcmEncrypt(masterKey(), asBytes(plainText), associatedData(context));
    return std::string(kProtectedPrefix) +
           base64Encode(concatBytes(sealed.iv, sealed.ct, sealed.tag));
  }

  std::optional<std::string> unprotect(std::string_view protectedText,
                                       std::string_view context) override {
    // Checked before the master key is loaded, so plain text never touches the key file.
    if (!looksProtected(protectedText)) return std::nullopt;
    const SecretBytes& key = masterKey();
    Bytes raw;
    try {
      raw = base64Decode(protectedText.substr(kProtectedPrefix.size()));
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (raw.size() < kIvSize + kTagSize) return std::nullopt;
    ByteView all(raw);
    // The layout is IV, then ciphertext, then tag. Example: 40 raw bytes give a 12-byte IV, a
    // 12-byte ciphertext and a 16-byte tag.
    GcmView sealed{all.first(kIvSize), all.subspan(kIvSize, raw.size() - kIvSize - kTagSize),
                   all.last(kTagSize)};
    try {
      SecretBytes plain(aesGcmDecrypt(key, sealed, associatedData(context)));
      return std::string(asText(plain));
    } catch (const std::exception&) {
      // Sealed by another user or machine, or altered: the record is unreadable.
      return std::nullopt;
    }
  }

 private:
  static Bytes associatedData(std::string_view context) {
    return concatBytes(asBytes(kSealLabel), asBytes(context));
  }

  // The first call loads or creates the key under the lock. A key of the wrong size throws and is
  // not cached, so the next call tries again. Once set, key_ never changes, so the returned
  // reference stays valid.
  const SecretBytes& masterKey() {
    std::lock_guard lock(mutex_);
    if (key_.empty()) {
      SecretBytes key = source_->loadOrCreate();
      if (key.size() != kMasterKeySize) throw std::runtime_error("the master key is damaged");
      key_ = std::move(key);
    }
    return key_;
  }

  std::mutex mutex_;
  std::unique_ptr<MasterKeySource> source_;
  SecretBytes key_;
};

}  // namespace

std::unique_ptr<MasterKeySource> makeKeyFileMasterKey(std::filesystem::path profile) {
  return std::make_unique<KeyFileMasterKey>(std::move(profile));
}

std::shared_ptr<DataProtector> makeDataProtector(std::unique_ptr<MasterKeySource> source) {
  return std::make_shared<AesGcmDataProtector>(std::move(source));
}

}  // namespace vorna
