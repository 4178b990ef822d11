/*
 * Produces random ids, tokens, six-digit codes and invitation codes from randomBytes. Tokens and
 * codes are stored as SHA-256 hex hashes, and passwords are hashed with libsodium's Argon2id.
 * initPasswordHashing has to run first: it initialises libsodium and sets the flag that picks the
 * cost in hashPassword.
 */
#include "server/security.h"

#include <sodium.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "crypto/encoding.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "server/encoding.h"

namespace vorna::relay {
namespace {

std::atomic<bool> fastHashing{false};

}  // namespace

std::string newId() {
  return hexEncode(randomBytes(16));
}

std::string newToken() {
  return base64UrlEncode(randomBytes(32));
}

std::string newSixDigitCode() {
  // Rejection sampling keeps every code equally likely.
  for (;;) {
    auto b = randomBytes(4);
    std::uint32_t v = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                      (std::uint32_t{b[2]} << 8) | b[3];
    constexpr std::uint32_t kLimit = 4294000000u;  // a multiple of 1000000
    // 4294000000 is the largest multiple of 1000000 below 2^32. Redrawing values at or above it
    // leaves exactly 4294 source values for each remainder 0 to 999999.
    if (v >= kLimit) continue;
    auto text = std::to_string(v % 1000000);
    // Pads with leading zeros to six digits, e.g. remainder 4217 becomes "004217".
    return std::string(6 - text.size(), '0') + text;
  }
}

// The 16 characters are cut into four groups of four and joined by hyphens, giving 19 characters
// in all.
std::string newInviteCode() {
  auto text = encodeBase32(randomBytes(10));  // 16 characters, 80 bits
  return text.substr(0, 4) + "-" + text.substr(4, 4) + "-" + text.substr(8, 4) + "-" +
         text.substr(12, 4);
}

std::string hashSecret(std::string_view secret) {
  return hexEncode(sha256(asBytes(secret)));
}

void initPasswordHashing(bool fast) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  // The flag is set only after sodium_init succeeds. Each hashPassword call reads it atomically.
  fastHashing = fast;
}

std::string hashPassword(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  auto ops = fastHashing ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  auto mem = fastHashing ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return out;
}

bool verifyPassword(std::string_view hash, std::string_view password) {
  std::string stored(hash);  // needs a terminated string
  // Answers false both for a wrong password and for a stored string libsodium cannot parse.
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

}  // namespace vorna::relay
