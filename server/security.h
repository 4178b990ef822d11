#pragma once
// Secrets of the relay: random identifiers, tokens and codes, the hashes under
// which they are stored, password hashing and the signed-prekey check.
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace vorna::relay {

// 128 random bits as 32 hex digits: ids of users, devices, messages and files.
std::string newId();
// 256 random bits as base64url: bearer, setup and pending tokens.
std::string newToken();
// Six random decimal digits, uniformly drawn.
std::string newSixDigitCode();
// A human-friendly invitation code, e.g. "K7QD-2MXP-9RTA-W4HZ".
std::string newInviteCode();

// Tokens and codes are stored and looked up only by this hash.
std::string hashSecret(std::string_view secret);

// Argon2id; `fast` lowers the cost to the minimum, for test runs only.
void initPasswordHashing(bool fast);
std::string hashPassword(std::string_view password);
bool verifyPassword(std::string_view hash, std::string_view password);

}  // namespace vorna::relay
