/*
 * Builds the messages of the two size errors from the file's size and the matching cap, and keeps
 * that size for callers to read back through fileSize().
 */
#include "files/transfer_limits.h"

#include <string>

namespace vorna {

FileTooLargeError::FileTooLargeError(std::uint64_t fileSize)
    : std::runtime_error("file is " + std::to_string(fileSize) + " bytes; the relay cap is " +
                         std::to_string(RELAY_FILE_CAP) + " (2 GiB)"),
      fileSize_(fileSize) {}

SpoolRequiredError::SpoolRequiredError(std::uint64_t fileSize)
    : std::runtime_error("file is " + std::to_string(fileSize) +
                         " bytes; pass a file-backed Spool \u2014 the in-memory spool is limited "
                         "to " +
                         std::to_string(MEMORY_SPOOL_CAP) + " bytes"),
      fileSize_(fileSize) {}

}  // namespace vorna
