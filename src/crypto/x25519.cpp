/*
 * Does X25519 key agreement through OpenSSL's EVP interface on raw 32-byte keys, and converts
 * Ed25519 keys to X25519 with the project's own field arithmetic. Around OpenSSL's derivation it
 * adds length checks, the refusal of listed peer u values before deriving, and the refusal of an
 * all-zero result after it. A bad key and an unusable OpenSSL context fail with two distinct
 * messages.
 */
#include "crypto/x25519.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "crypto/edwards25519.h"
#include "crypto/openssl_keys.h"
#include "crypto/random.h"

namespace vorna {
namespace {

constexpr std::size_t kKeyLength = 32;
using Encoding = std::array<std::uint8_t, 32>;

// The single message for any rejected key, whether the cause is its length, its value or the
// shared result.
[[noreturn]] void invalidKey() {
  throw std::runtime_error("invalid private or public key received");
}

// Used where an OpenSSL object cannot be created or initialised, which is not blamed on the
// caller's keys.
[[noreturn]] void serviceUnavailable() {
  throw std::runtime_error("the cryptographic service is unavailable");
}

// u-coordinates of small order whose product with any clamped scalar is 0:
// 0, 1, p - 1 and the two points of order 8. Compared after reduction mod p.
constexpr std::array<Encoding, 5> kRefusedU = {{
    {0},
    {1},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae, 0x16, 0x56, 0xe3,
     0xfa, 0xf1, 0x9f, 0xc4, 0x6a, 0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32,
     0xb1, 0xfd, 0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x00},
    {0x5f, 0x9c, 0x95, 0xbc, 0xa3, 0x50, 0x8c, 0x24, 0xb1, 0xd0, 0xb1,
     0x55, 0x9c, 0x83, 0xef, 0x5b, 0x04, 0x44, 0x5c, 0xc4, 0x58, 0x1c,
     0x8e, 0x86, 0xd8, 0x22, 0x4e, 0xdd, 0xd0, 0x9f, 0x11, 0x57},
}};

bool isRefusedU(ByteView peerPublicKey) {
  // Bit 255 is masked and u is taken modulo p, so p + 1 counts as 1.
  Encoding u;
  // Decoding and re-encoding reduces the peer's bytes to canonical form, so a non-canonical
  // spelling of a refused value still matches its entry.
  detail::feToBytes(u.data(), detail::feFromBytes(peerPublicKey.data()));
  for (const Encoding& refused : kRefusedU) {
    if (u == refused) return true;
  }
  return false;
}

// ORs every byte together instead of stopping at the first nonzero one, so the loop always covers
// the whole buffer.
bool isAllZero(ByteView bytes) {
  std::uint8_t any = 0;
  for (std::uint8_t b : bytes) any |= b;
  return any == 0;
}

// Callers check the 32-byte length first; a null key from privateKeyFromRaw is then reported as
// the service being unavailable, not as an invalid key.
detail::PkeyPtr x25519PrivateKey(ByteView secretKey) {
  detail::PkeyPtr key = detail::privateKeyFromRaw(EVP_PKEY_X25519, secretKey);
  if (!key) serviceUnavailable();
  return key;
}

// Clears the low three bits and bit 255 and sets bit 254. For example, a first byte of 0xff
// becomes 0xf8, and a last byte of 0x00 becomes 0x40.
void clamp(std::uint8_t* scalar) {
  scalar[0] &= 248;
  scalar[31] &= 127;
  scalar[31] |= 64;
}

}  // namespace

KeyPair generateX25519KeyPair() {
  SecretBytes secret(kKeyLength);
  fillRandom({secret.data(), secret.size()});
  // The public key comes from OpenSSL via x25519PublicKey, so generation fails the same ways that
  // function does.
  Bytes publicKey = x25519PublicKey(secret);
  return KeyPair{std::move(secret), std::move(publicKey)};
}

Bytes x25519PublicKey(ByteView secretKey) {
  if (secretKey.size() != kKeyLength)
    throw std::runtime_error("X25519 secret key must be 32 bytes");
  return detail::rawPublicKey(x25519PrivateKey(secretKey).get());
}

SecretBytes x25519SharedSecret(ByteView secretKey, ByteView peerPublicKey) {
  if (secretKey.size() != kKeyLength || peerPublicKey.size() != kKeyLength) invalidKey();
  // Rejected before any OpenSSL object is built, so these peers fail without a derivation being
  // attempted.
  if (isRefusedU(peerPublicKey)) invalidKey();

  detail::PkeyPtr own = x25519PrivateKey(secretKey);
  detail::PkeyPtr peer = detail::publicKeyFromRaw(EVP_PKEY_X25519, peerPublicKey);
  if (!peer) invalidKey();
  struct CtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_PKEY_CTX, CtxDeleter> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  // A failed context or init is a service failure; only the peer step below and the derive itself
  // count as a bad key.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) serviceUnavailable();
  if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1) invalidKey();
  SecretBytes shared(kKeyLength);
  // In-out argument: OpenSSL reads the buffer size from it and writes the produced secret length
  // back.
  std::size_t length = shared.size();
  // OpenSSL itself refuses an all-zero result; either way it is our refusal.
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &length) != 1 || length != kKeyLength ||
      isAllZero(shared)) {
    invalidKey();
  }
  return shared;
}

Bytes edPublicToX25519(ByteView edPublicKey) {
  auto invalid = [] { return std::runtime_error("invalid Ed25519 public key"); };
  if (edPublicKey.size() != kKeyLength) throw invalid();
  // Strict decoding rejects non-canonical encodings, so each accepted key maps to one u.
  const auto point = detail::decodePoint(edPublicKey.data(), detail::PointDecoding::strict);
  if (!point) throw invalid();
  // u = (1 + y) / (1 - y) with y = Y/Z: u = (Z + Y) / (Z - Y).
  const detail::Fe denominator = detail::feSub(point->Z, point->Y);
  if (detail::feIsZero(denominator)) throw invalid();  // the neutral element
  // Working in projective coordinates needs a single inversion and no division by Z.
  const detail::Fe u =
      detail::feMul(detail::feAdd(point->Z, point->Y), detail::feInvert(denominator));
  Bytes out(kKeyLength);
  detail::feToBytes(out.data(), u);
  return out;
}

SecretBytes edSecretToX25519(ByteView seed) {
  if (seed.size() != kKeyLength) throw std::runtime_error("Ed25519 seed must be 32 bytes");
  std::uint8_t hash[64];
  // Only the first 32 bytes of the 64-byte digest become the scalar, but the whole digest is
  // wiped, since the copy below is all that should keep it.
  detail::sha512({seed}, hash);
  SecretBytes secret(ByteView(hash, kKeyLength));
  secureWipe(hash, sizeof hash);
  // Clamping after the copy changes only the returned secret, never the wiped buffer.
  clamp(secret.data());
  return secret;
}

}  // namespace vorna
