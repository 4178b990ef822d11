#pragma once
// Raw-key helpers over OpenSSL's EVP_PKEY (internal to the crypto library).
#include <openssl/evp.h>

#include <memory>

#include "crypto/bytes.h"

namespace vorna::detail {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Null when OpenSSL refuses the bytes.
PkeyPtr privateKeyFromRaw(int type, ByteView secret);
PkeyPtr publicKeyFromRaw(int type, ByteView publicKey);
// The 32 raw public bytes of a key.
Bytes rawPublicKey(EVP_PKEY* key);

// SHA-512 of the concatenated parts into `out` (64 bytes).
void sha512(std::initializer_list<ByteView> parts, std::uint8_t* out);

}  // namespace vorna::detail
