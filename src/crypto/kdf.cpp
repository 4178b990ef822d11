#include "crypto/kdf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace vorna {
namespace {

constexpr std::size_t kHashLength = 32;
constexpr std::size_t kMaxHkdfLength = 255 * kHashLength;

[[noreturn]] void serviceUnavailable() {
  throw std::runtime_error("the cryptographic service is unavailable");
}

// Fetching the algorithm is the costly part of an HMAC on OpenSSL 3, so it is
// fetched once for the process and every thread keeps one context that is
// re-keyed for each MAC.
EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (mac == nullptr) serviceUnavailable();
  return mac;
}

class ThreadHmac {
 public:
  ~ThreadHmac() { EVP_MAC_CTX_free(ctx_); }

  EVP_MAC_CTX* get() {
    if (ctx_ == nullptr) {
      EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmacAlgorithm());
      if (ctx == nullptr) serviceUnavailable();
      char digest[] = "SHA256";
      OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                             OSSL_PARAM_construct_end()};
      if (EVP_MAC_CTX_set_params(ctx, params) != 1) {
        EVP_MAC_CTX_free(ctx);
        serviceUnavailable();
      }
      ctx_ = ctx;
    }
    return ctx_;
  }

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
};

EVP_MAC_CTX* threadHmac() {
  thread_local ThreadHmac holder;
  return holder.get();
}

// A null key pointer tells OpenSSL to keep the previous key, so an empty key
// must still point somewhere.
const std::uint8_t* keyPointer(ByteView key) {
  static const std::uint8_t kEmpty = 0;
  return key.data() != nullptr ? key.data() : &kEmpty;
}

void startMac(EVP_MAC_CTX* ctx, ByteView key) {
  if (EVP_MAC_init(ctx, keyPointer(key), key.size(), nullptr) != 1) serviceUnavailable();
}

// Starts another MAC under the key of the previous startMac.
void restartMac(EVP_MAC_CTX* ctx) {
  if (EVP_MAC_init(ctx, nullptr, 0, nullptr) != 1) serviceUnavailable();
}

void addToMac(EVP_MAC_CTX* ctx, ByteView data) {
  if (!data.empty() && EVP_MAC_update(ctx, data.data(), data.size()) != 1) serviceUnavailable();
}

void finishMac(EVP_MAC_CTX* ctx, std::uint8_t* out) {
  std::size_t written = 0;
  if (EVP_MAC_final(ctx, out, &written, kHashLength) != 1 || written != kHashLength) {
    serviceUnavailable();
  }
}

}  // namespace

Bytes hmacSha256(ByteView key, ByteView data) {
  EVP_MAC_CTX* ctx = threadHmac();
  Bytes out(kHashLength);
  startMac(ctx, key);
  addToMac(ctx, data);
  finishMac(ctx, out.data());
  return out;
}

SecretBytes hkdf(ByteView inputKeyMaterial, std::optional<ByteView> salt, ByteView info,
                 std::size_t length) {
  if (length < kHashLength || length > kMaxHkdfLength || length % kHashLength != 0) {
    throw std::runtime_error("bad HKDF length");
  }
  EVP_MAC_CTX* ctx = threadHmac();

  static const std::array<std::uint8_t, kHashLength> kZeroSalt{};
  SecretBytes prk(kHashLength);
  startMac(ctx, salt ? *salt : ByteView(kZeroSalt));
  addToMac(ctx, inputKeyMaterial);
  finishMac(ctx, prk.data());

  // T(i) = HMAC(PRK, T(i-1) || info || i), written straight into the output.
  SecretBytes out(length);
  startMac(ctx, prk);
  for (std::size_t block = 1; block * kHashLength <= length; ++block) {
    if (block > 1) {
      restartMac(ctx);
      addToMac(ctx, ByteView(out.data() + (block - 2) * kHashLength, kHashLength));
    }
    addToMac(ctx, info);
    const std::uint8_t counter = static_cast<std::uint8_t>(block);
    addToMac(ctx, ByteView(&counter, 1));
    finishMac(ctx, out.data() + (block - 1) * kHashLength);
  }
  return out;
}

SecretBytes hkdf(ByteView inputKeyMaterial, std::optional<ByteView> salt, std::string_view info,
                 std::size_t length) {
  return hkdf(inputKeyMaterial, salt, asBytes(info), length);
}

}  // namespace vorna
