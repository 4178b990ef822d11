/*
 * Wraps OpenSSL to build EVP_PKEY objects from raw bytes, read a key's raw public bytes and
 * compute SHA-512. Any failure, except OpenSSL refusing key bytes, throws the same runtime_error.
 * The SHA-512 algorithm is fetched once per process, and each thread reuses one digest context
 * across calls.
 */
#include "crypto/openssl_keys.h"

#include <stdexcept>

namespace vorna::detail {
namespace {

[[noreturn]] void serviceUnavailable() {
  throw std::runtime_error("the cryptographic service is unavailable");
}

const EVP_MD* sha512Algorithm() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  if (md == nullptr) serviceUnavailable();
  return md;
}

EVP_MD_CTX* threadDigest() {
  struct Holder {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Holder() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Holder holder;
  // A failed allocation stays null for the rest of the thread's life, so every later call on that
  // thread throws instead of retrying.
  if (holder.ctx == nullptr) serviceUnavailable();
  return holder.ctx;
}

}  // namespace

PkeyPtr privateKeyFromRaw(int type, ByteView secret) {
  return PkeyPtr(EVP_PKEY_new_raw_private_key(type, nullptr, secret.data(), secret.size()));
}

PkeyPtr publicKeyFromRaw(int type, ByteView publicKey) {
  return PkeyPtr(EVP_PKEY_new_raw_public_key(type, nullptr, publicKey.data(), publicKey.size()));
}

Bytes rawPublicKey(EVP_PKEY* key) {
  Bytes out(32);
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &length) != 1 || length != out.size()) {
    serviceUnavailable();
  }
  return out;
}

void sha512(std::initializer_list<ByteView> parts, std::uint8_t* out) {
  EVP_MD_CTX* ctx = threadDigest();
  // Initialising again resets the reused context, so state left by an earlier hash on this thread
  // cannot mix into this one.
  if (EVP_DigestInit_ex2(ctx, sha512Algorithm(), nullptr) != 1) serviceUnavailable();
  for (ByteView part : parts) {
    // Empty parts are skipped because an empty view may carry a null pointer.
    if (!part.empty() && EVP_DigestUpdate(ctx, part.data(), part.size()) != 1) {
      serviceUnavailable();
    }
  }
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, out, &length) != 1 || length != 64) serviceUnavailable();
}

}  // namespace vorna::detail
