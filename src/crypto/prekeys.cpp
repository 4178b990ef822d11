/*
 * Creates the device's signed X25519 prekey and numbered batches of one-time prekeys, and formats
 * the UTC timestamp stored on the signed one. The signed prekey's public half is signed with the
 * Ed25519 identity seed. Verification checks that signature under the identity public key. Every
 * key pair comes from generateX25519KeyPair.
 */
#include "crypto/prekeys.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "crypto/ed25519.h"
#include "crypto/x25519.h"

namespace vorna {

std::string isoTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto millis = duration_cast<milliseconds>(time.time_since_epoch()).count();
  // floor rounds down even before the epoch, so the remainder given to hh_mm_ss always lies within
  // one day.
  const auto days = floor<std::chrono::days>(sys_time<milliseconds>(milliseconds(millis)));
  const year_month_day date(days);
  // Because the duration is in milliseconds, subseconds counts 0 to 999; 42 ms prints as "042".
  const hh_mm_ss clock(sys_time<milliseconds>(milliseconds(millis)) - days);
  char text[32];
  std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

SignedPrekey createSignedPrekey(ByteView identitySeed, std::uint32_t index,
                                std::chrono::system_clock::time_point now) {
  KeyPair pair = generateX25519KeyPair();
  SignedPrekey prekey;
  prekey.index = index;
  // The signature covers the public key bytes, so it has to be made before those bytes are moved
  // out of the pair.
  prekey.signature = signEd25519(identitySeed, pair.publicKey);
  prekey.secretKey = std::move(pair.secretKey);
  prekey.publicKey = std::move(pair.publicKey);
  prekey.createdAt = isoTimestamp(now);
  return prekey;
}

SignedPrekey createSignedPrekey(ByteView identitySeed, std::uint32_t index) {
  return createSignedPrekey(identitySeed, index, std::chrono::system_clock::now());
}

bool verifySignedPrekey(ByteView prekeyPublicKey, ByteView signature,
                        ByteView identityPublicKey) noexcept {
  return verifyEd25519(identityPublicKey, signature, prekeyPublicKey);
}

std::vector<OneTimePrekey> generateOneTimePrekeys(std::uint32_t count, std::uint32_t start) {
  // Count 0 skips the test because count - 1 would wrap. With start 4294967290, a count of 6 ends
  // at index 4294967295 and passes (5 > 5 is false), while a count of 7 throws.
  if (count > 0 && count - 1 > std::numeric_limits<std::uint32_t>::max() - start) {
    throw std::runtime_error("prekey index overflow");
  }
  std::vector<OneTimePrekey> prekeys;
  prekeys.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    KeyPair pair = generateX25519KeyPair();
    prekeys.push_back(
        OneTimePrekey{start + i, std::move(pair.secretKey), std::move(pair.publicKey)});
  }
  return prekeys;
}

}  // namespace vorna
