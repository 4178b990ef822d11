/*
 * Holds the out-of-line parts of SecretBytes: wiping through OPENSSL_cleanse, and equality that
 * takes constant time.
 */
#include "crypto/secret.h"

#include <openssl/crypto.h>

#include "crypto/encoding.h"

namespace vorna {

void secureWipe(void* data, std::size_t size) noexcept {
  // Null or empty buffers, such as an already-cleared SecretBytes, are skipped.
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
  return constantTimeEqual(a.view(), b.view());
}

}  // namespace vorna
