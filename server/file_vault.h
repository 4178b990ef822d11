#pragma once
// File containers on disk, one file per container, named only by the relay's
// own generated id (32 hex digits) so nothing a client sends reaches a path.
#include <cstdint>
#include <filesystem>
#include <string>

#include "crypto/bytes.h"
#include "crypto/sha256.h"

namespace vorna::relay {

class FileVault;

// A container being received: written to "<id>.part", hashed on the way,
// made durable and renamed into place by `commit`; removed if never committed.
class IncomingFile {
 public:
  IncomingFile(const FileVault& vault, std::string id);
  ~IncomingFile();
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;

  void write(ByteView piece);
  std::uint64_t size() const { return size_; }
  std::string sha256Hex() const;
  void commit();

 private:
  std::filesystem::path partPath_, finalPath_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  Sha256 hasher_;
  bool committed_ = false;
};

class FileVault {
 public:
  explicit FileVault(std::filesystem::path dir);
  std::filesystem::path pathFor(const std::string& id) const;
  void remove(const std::string& id) const;
  // Leftovers of uploads cut off by a crash.
  void removePartials() const;

 private:
  friend class IncomingFile;
  std::filesystem::path dir_;
};

}  // namespace vorna::relay
