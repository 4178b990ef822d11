#pragma once
// The one source of random bytes for the whole system.
#include <cstddef>
#include <span>
#include <string>

#include "crypto/bytes.h"

namespace vorna {

// n bytes from the operating system's secure random generator (through
// OpenSSL), drawn in slices of at most 65536 bytes, front to back.
Bytes randomBytes(std::size_t count);

// Fills `out` the same way, for callers that own the buffer (secret keys).
void fillRandom(std::span<std::uint8_t> out);

// A random UUID version 4 as 36 lower-case characters.
std::string randomUuid();

}  // namespace vorna
