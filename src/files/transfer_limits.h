#pragma once
// The two size limits of file transfer, the piece size of the upload body,
// and the errors that report a file over a limit.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace vorna {

// Largest plaintext file the relay accepts (2 GiB).
inline constexpr std::uint64_t RELAY_FILE_CAP = 2147483648;
// Largest file sent or received through a MemorySpool (16 MiB).
inline constexpr std::uint64_t MEMORY_SPOOL_CAP = 16777216;
// Bytes per piece of the upload body.
inline constexpr std::size_t UPLOAD_PIECE_SIZE = 262144;

// "file is <n> bytes; the relay cap is 2147483648 (2 GiB)"
class FileTooLargeError : public std::runtime_error {
 public:
  explicit FileTooLargeError(std::uint64_t fileSize);
  std::uint64_t fileSize() const { return fileSize_; }

 private:
  std::uint64_t fileSize_;
};

// "file is <n> bytes; pass a file-backed Spool — the in-memory spool is
// limited to 16777216 bytes"
class SpoolRequiredError : public std::runtime_error {
 public:
  explicit SpoolRequiredError(std::uint64_t fileSize);
  std::uint64_t fileSize() const { return fileSize_; }

 private:
  std::uint64_t fileSize_;
};

}  // namespace vorna
