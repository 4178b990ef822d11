/*
 * Computes six-digit time-based codes as HMAC-SHA-1 over a big-endian step counter. It checks a
 * submitted code against the steps around a given time and builds the otpauth URI that advertises
 * these same fixed parameters. matchTotp calls totpCode once for each candidate step.
 */
#include "server/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "crypto/encoding.h"
#include "server/encoding.h"
#include "server/security.h"

namespace vorna::relay {

std::string totpCode(ByteView secret, std::int64_t step) {
  std::uint8_t counter[8];
  auto value = static_cast<std::uint64_t>(step);
  // Writes the step most significant byte first, so step 1 becomes seven zero bytes followed by
  // 0x01.
  for (int i = 7; i >= 0; --i) {
    counter[i] = static_cast<std::uint8_t>(value & 0xff);
    value >>= 8;
  }
  std::uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  if (!HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), counter, sizeof counter,
            mac, &macLength) ||
      macLength != 20) {
    throw std::runtime_error("hmac failed");
  }
  // The low nibble of the last byte picks an offset from 0 to 15, so the four bytes read end at
  // index 18 at most, inside the 20-byte digest.
  int offset = mac[19] & 0x0f;
  std::uint32_t binary = (std::uint32_t{mac[offset]} & 0x7f) << 24 |
                         std::uint32_t{mac[offset + 1]} << 16 |
                         std::uint32_t{mac[offset + 2]} << 8 | mac[offset + 3];
  auto text = std::to_string(binary % 1000000);
  // Pads with leading zeros, so a remainder of 42 becomes "000042".
  return std::string(6 - text.size(), '0') + text;
}

std::optional<std::int64_t> matchTotp(ByteView secret, std::string_view code,
                                      std::int64_t unixSeconds) {
  auto now = unixSeconds / kTotpStepSeconds;
  std::optional<std::int64_t> found;
  // Every candidate is computed and compared in constant time.
  for (std::int64_t step = now - 1; step <= now + 1; ++step) {
    // The !found test keeps the earliest matching step, so now-1 wins over now.
    if (constantTimeEqualText(totpCode(secret, step), code) && !found) found = step;
  }
  return found;
}

std::string otpauthUri(std::string_view secretBase32, std::string_view account,
                       std::string_view issuer) {
  auto label = percentEncode(issuer) + ":" + percentEncode(account);
  return "otpauth://totp/" + label + "?secret=" + std::string(secretBase32) +
         "&issuer=" + percentEncode(issuer) + "&algorithm=SHA1&digits=6&period=30";
}

}  // namespace vorna::relay
