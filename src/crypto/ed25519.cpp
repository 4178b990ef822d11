/*
 * Ed25519 identity keys and signature checks. Key generation, public-key derivation and signing
 * all turn the seed into an OpenSSL key through signingKey. verifyEd25519 instead does its own
 * checks with the edwards25519 helpers: it refuses wrong lengths and any S at or above L, decodes
 * A and R leniently, and hashes R, A and the message with SHA-512. It then reduces that hash
 * modulo L to k and lets the cofactored equation decide.
 */
#include "crypto/ed25519.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "crypto/edwards25519.h"
#include "crypto/openssl_keys.h"
#include "crypto/random.h"

namespace vorna {
namespace {

constexpr std::size_t kSeedLength = 32;
constexpr std::size_t kPublicKeyLength = 32;
constexpr std::size_t kSignatureLength = 64;

// Every call that takes a seed passes through here, so a wrong seed length throws before OpenSSL
// is reached. A null key from OpenSSL is reported as the service being unavailable.
detail::PkeyPtr signingKey(ByteView seed) {
  if (seed.size() != kSeedLength) throw std::runtime_error("Ed25519 seed must be 32 bytes");
  detail::PkeyPtr key = detail::privateKeyFromRaw(EVP_PKEY_ED25519, seed);
  if (!key) throw std::runtime_error("the cryptographic service is unavailable");
  return key;
}

}  // namespace

KeyPair generateIdentityKeyPair() {
  SecretBytes seed(kSeedLength);
  fillRandom({seed.data(), seed.size()});
  Bytes publicKey = identityPublicKey(seed);
  return KeyPair{std::move(seed), std::move(publicKey)};
}

Bytes identityPublicKey(ByteView seed) {
  return detail::rawPublicKey(signingKey(seed).get());
}

Bytes signEd25519(ByteView seed, ByteView message) {
  detail::PkeyPtr key = signingKey(seed);
  detail::MdCtxPtr ctx(EVP_MD_CTX_new());
  Bytes signature(kSignatureLength);
  std::size_t length = signature.size();
  // EVP_DigestSign writes back the length it produced, and any length other than 64 counts as a
  // failure too.
  if (!ctx ||
      EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) !=
          1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != kSignatureLength) {
    throw std::runtime_error("the cryptographic service is unavailable");
  }
  return signature;
}

bool verifyEd25519(ByteView publicKey, ByteView signature, ByteView message) noexcept {
  try {
    if (publicKey.size() != kPublicKeyLength || signature.size() != kSignatureLength) return false;
    const std::uint8_t* rBytes = signature.data();
    const std::uint8_t* sBytes = signature.data() + 32;
    // S is checked against L before any point is decoded, so a signature whose S is L or more is
    // refused cheaply.
    if (!detail::isBelowL(sBytes)) return false;
    const auto a = detail::decodePoint(publicKey.data(), detail::PointDecoding::lenient);
    const auto r = detail::decodePoint(rBytes, detail::PointDecoding::lenient);
    if (!a || !r) return false;

    // k = SHA-512(R || A || message) over the bytes exactly as received.
    std::uint8_t hash[64];
    detail::sha512({signature.first(32), publicKey, message}, hash);
    std::uint8_t k[32];
    detail::reduceModL(hash, k);
    return detail::cofactoredEquationHolds(*a, *r, k, sBytes);
  } catch (...) {
    // Only a failing hash service can throw here; a check never fails.
    return false;
  }
}

}  // namespace vorna
