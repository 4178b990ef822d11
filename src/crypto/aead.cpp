/*
 * Seals and opens data with AES-256-GCM through OpenSSL's EVP interface. Both directions take a
 * thread-local cipher context and key it with the IV. They then feed the associated data and the
 * text in pieces small enough for EVP's int lengths, and finish with the 16-byte tag: written
 * after encrypting, checked before decryption is finalised. An encryption failure reports the
 * service as unavailable, while any decryption failure reports failed authentication and wipes the
 * partial plaintext.
 */
#include "crypto/aead.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "crypto/random.h"

namespace vorna {
namespace {

constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kIvLength = 12;
constexpr std::size_t kTagLength = 16;
// EVP takes int lengths; longer inputs go through in pieces.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

[[noreturn]] void serviceUnavailable() {
  throw std::runtime_error("the cryptographic service is unavailable");
}

[[noreturn]] void authenticationFailed() {
  throw std::runtime_error("AES-GCM authentication failed");
}

void requireKey(ByteView key) {
  if (key.size() != kKeyLength) throw std::runtime_error("AES-256 requires a 32-byte key");
}

const EVP_CIPHER* aes256Gcm() {
  // Fetched once per process; a failed fetch stays null, so every later call throws as well.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) serviceUnavailable();
  return cipher;
}

// One cipher context per thread, set up afresh by every operation.
EVP_CIPHER_CTX* threadCipher() {
  struct Holder {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~Holder() { EVP_CIPHER_CTX_free(ctx); }
  };
  // Each thread creates its context on first use and frees it when the thread ends; start rekeys
  // it for every operation.
  thread_local Holder holder;
  if (holder.ctx == nullptr) serviceUnavailable();
  return holder.ctx;
}

// Keys the context for one operation; an IV of other than 12 bytes needs its
// length set before the IV itself.
bool start(EVP_CIPHER_CTX* ctx, bool encrypt, ByteView key, ByteView iv) {
  auto init = encrypt ? EVP_EncryptInit_ex2 : EVP_DecryptInit_ex2;
  if (iv.size() == kIvLength) return init(ctx, aes256Gcm(), key.data(), iv.data(), nullptr) == 1;
  if (iv.empty() || iv.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return false;
  }
  // For any other IV length, the cipher is chosen first, the IV length set next, and key and IV
  // supplied in a second init.
  return init(ctx, aes256Gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) ==
             1 &&
         init(ctx, nullptr, key.data(), iv.data(), nullptr) == 1;
}

bool addAssociatedData(EVP_CIPHER_CTX* ctx, bool encrypt, std::optional<ByteView> data) {
  if (!data || data->empty()) return true;
  auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  // Example: 3 GiB of data goes in as three pieces of 2^30 bytes each.
  for (std::size_t at = 0; at < data->size(); at += kMaxPiece) {
    int piece = static_cast<int>(std::min(kMaxPiece, data->size() - at));
    int written = 0;
    if (update(ctx, nullptr, &written, data->data() + at, piece) != 1) return false;
  }
  return true;
}

bool transform(EVP_CIPHER_CTX* ctx, bool encrypt, ByteView in, std::uint8_t* out) {
  auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  for (std::size_t at = 0; at < in.size(); at += kMaxPiece) {
    int piece = static_cast<int>(std::min(kMaxPiece, in.size() - at));
    int written = 0;
    // GCM is a stream mode, so each piece must produce exactly as many bytes as it consumed.
    if (update(ctx, out + at, &written, in.data() + at, piece) != 1 || written != piece) {
      return false;
    }
  }
  return true;
}

}  // namespace

GcmOutput aesGcmEncrypt(ByteView key, ByteView plaintext, std::optional<ByteView> associatedData,
                        std::optional<ByteView> iv) {
  requireKey(key);
  GcmOutput out;
  // A caller-supplied IV is used as given; otherwise 12 fresh random bytes are drawn.
  out.iv = iv ? Bytes(iv->begin(), iv->end()) : randomBytes(kIvLength);
  out.ct.resize(plaintext.size());
  out.tag.resize(kTagLength);

  EVP_CIPHER_CTX* ctx = threadCipher();
  int finalLength = 0;
  // Final must write nothing, since all ciphertext came out in the updates; the tag is read only
  // after finalising.
  if (!start(ctx, true, key, out.iv) || !addAssociatedData(ctx, true, associatedData) ||
      !transform(ctx, true, plaintext, out.ct.data()) ||
      EVP_EncryptFinal_ex(ctx, out.ct.data() + out.ct.size(), &finalLength) != 1 ||
      finalLength != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLength, out.tag.data()) != 1) {
    serviceUnavailable();
  }
  return out;
}

Bytes aesGcmDecrypt(ByteView key, const GcmView& sealed, std::optional<ByteView> associatedData) {
  requireKey(key);
  // A tag of the wrong length is treated as a failed check, not as bad input.
  if (sealed.tag.size() != kTagLength) authenticationFailed();
  Bytes plaintext(sealed.ct.size());

  EVP_CIPHER_CTX* ctx = threadCipher();
  int finalLength = 0;
  // The expected tag is set before final, which is where the comparison happens; until then the
  // plaintext written by the updates is unauthenticated.
  bool ok = start(ctx, false, key, sealed.iv) && addAssociatedData(ctx, false, associatedData) &&
            transform(ctx, false, sealed.ct, plaintext.data()) &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLength,
                                const_cast<std::uint8_t*>(sealed.tag.data())) == 1 &&
            EVP_DecryptFinal_ex(ctx, plaintext.data() + plaintext.size(), &finalLength) == 1;
  if (!ok) {
    // Wiped so unauthenticated plaintext does not linger in the buffer after it is freed.
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    authenticationFailed();
  }
  return plaintext;
}

Bytes aesGcmDecrypt(ByteView key, const GcmOutput& sealed, std::optional<ByteView> associatedData) {
  return aesGcmDecrypt(key, GcmView{sealed.iv, sealed.ct, sealed.tag}, associatedData);
}

}  // namespace vorna
