/*
 * Stores uploaded containers on disk. IncomingFile writes to "<id>.part", opened exclusively, and
 * hashes each piece as it goes. commit fsyncs the data, renames the file to its final name and
 * syncs the folder; the destructor deletes any part that was never committed. FileVault maps ids
 * to paths only after checking them, and removes files or leftover parts while ignoring errors.
 */
#include "server/file_vault.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "server/encoding.h"

namespace vorna::relay {

IncomingFile::IncomingFile(const FileVault& vault, std::string id)
    : partPath_(vault.pathFor(id).string() + ".part"), finalPath_(vault.pathFor(id)) {
  // O_EXCL makes opening fail if that part already exists, so two uploads never share one file.
  fd_ = ::open(partPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot store file");
}

IncomingFile::~IncomingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) {
    std::error_code ignored;
    std::filesystem::remove(partPath_, ignored);
  }
}

void IncomingFile::write(ByteView piece) {
  hasher_.update(piece);
  const auto* data = piece.data();
  auto left = piece.size();
  // The loop retries after EINTR and continues after short writes until the whole piece is on
  // disk.
  while (left > 0) {
    auto n = ::write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot store file");
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  size_ += piece.size();
}

std::string IncomingFile::sha256Hex() const {
  return hasher_.hexDigest();
}

void IncomingFile::commit() {
  if (::fsync(fd_) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot store file");
  ::close(fd_);
  fd_ = -1;
  // committed_ is set only after a successful rename. If rename throws, the destructor still
  // removes the part file.
  std::filesystem::rename(partPath_, finalPath_);
  committed_ = true;
  // The rename itself is made durable by syncing the folder.
  int dir = ::open(finalPath_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

FileVault::FileVault(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
}

std::filesystem::path FileVault::pathFor(const std::string& id) const {
  // Only 32 lowercase hex digits become a path, so no separator or ".." can reach the filesystem.
  if (!isLowerHex(id, 32)) throw std::invalid_argument("not a file id");
  return dir_ / id;
}

void FileVault::remove(const std::string& id) const {
  std::error_code ignored;
  std::filesystem::remove(pathFor(id), ignored);
}

void FileVault::removePartials() const {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ignored)) {
    if (entry.path().extension() == ".part") std::filesystem::remove(entry.path(), ignored);
  }
}

}  // namespace vorna::relay
