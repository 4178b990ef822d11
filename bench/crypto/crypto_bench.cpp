// Our primitives against OpenSSL doing the same work, measured in the same
// run. Each line prints both times and the ratio ours / baseline.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "crypto/aead.h"
#include "crypto/ed25519.h"
#include "crypto/kdf.h"
#include "crypto/random.h"
#include "crypto/sha256.h"

namespace {

// The machine is shared, so time is the CPU time of this thread (a thread
// that is switched out does not count) and each figure is the best of many
// short rounds. Ours and the baseline alternate round by round so that both
// see the same conditions.
struct Comparison {
  // Both fields start at 1e300 so that the first round's time always replaces them through
  // std::min in compare.
  double oursNs = 1e300;
  double baselineNs = 1e300;
};

// This returns the CPU time used by the calling thread in nanoseconds, so time spent switched out
// or in other threads is not counted.
double threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// This returns the average nanoseconds per call over one batch of `calls`, so calls must be at
// least 1. Batching short operations, such as 2000 HKDF calls, keeps the two clock reads small
// beside the work.
double timeOnce(const std::function<void()>& work, int calls) {
  const double start = threadCpuNs();
  for (int i = 0; i < calls; ++i) work();
  return (threadCpuNs() - start) / calls;
}

// Each round times ours and then the baseline back to back, keeping the minimum of each. With 25
// rounds, for example, the figure is the fastest of 25 batches, not their mean.
Comparison compare(const std::function<void()>& ours, const std::function<void()>& baseline,
                   int calls, int rounds) {
  ours();
  baseline();  // warm up: lazy initialisation, caches, page faults
  Comparison c;
  for (int round = 0; round < rounds; ++round) {
    c.oursNs = std::min(c.oursNs, timeOnce(ours, calls));
    c.baselineNs = std::min(c.baselineNs, timeOnce(baseline, calls));
  }
  return c;
}

// This counts the comparisons whose ratio exceeded their target. main turns any nonzero count into
// exit status 1.
int failures = 0;

// unitDivisor turns nanoseconds into the printed unit: 1e6 for ms and 1e3 for us. For example,
// ours at 12.0e6 ns and baseline at 11.5e6 ns print as 12.00 ms and 11.50 ms, a ratio of 1.043,
// which is within a 1.10 target.
void report(const char* name, const Comparison& c, double target, const char* unit,
            double unitDivisor) {
  const double ratio = c.oursNs / c.baselineNs;
  // A ratio exactly equal to the target still counts as ok.
  const bool ok = ratio <= target;
  if (!ok) ++failures;
  std::printf("%-36s ours %10.2f %s  baseline %10.2f %s  ratio %.3f (target <= %.2f) %s\n", name,
              c.oursNs / unitDivisor, unit, c.baselineNs / unitDivisor, unit, ratio, target,
              ok ? "ok" : "OVER TARGET");
}

// Each timed lambda stores one byte of its result here. Writes to a volatile cannot be removed, so
// the compiler cannot drop the work as unused.
volatile std::uint8_t sink;

void benchSha256() {
  // Both sides hash the same 16 MiB buffer. Each call is long enough to time alone, so each batch
  // holds one call, repeated over 25 rounds.
  const vorna::Bytes data = vorna::randomBytes(16 * 1024 * 1024);
  const EVP_MD* md = EVP_sha256();
  const Comparison c = compare([&] { sink = vorna::Sha256().update(data).digest()[0]; },
                               [&] {
                                 std::uint8_t out[32];
                                 unsigned int length = 0;
                                 EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
                                 sink = out[0];
                               },
                               1, 25);
  report("Sha256 over 16 MiB", c, 1.10, "ms", 1e6);
}

void benchVerify() {
  const vorna::KeyPair pair = vorna::generateIdentityKeyPair();
  const vorna::Bytes message = vorna::randomBytes(200);
  // The message is signed once, outside the timing, so only verification is measured. Either side
  // aborts on a failed check, so a wrong answer cannot pass as a fast one.
  const vorna::Bytes signature = vorna::signEd25519(pair.secretKey, message);
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pair.publicKey.data(),
                                              pair.publicKey.size());
  // One digest context is reused for every call. EVP_DigestVerifyInit sets it up again before each
  // EVP_DigestVerify, so that setup is part of each timed baseline call.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const Comparison c = compare(
      [&] {
        if (!vorna::verifyEd25519(pair.publicKey, signature, message)) std::abort();
      },
      [&] {
        if (EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
            EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                             message.size()) != 1) {
          std::abort();
        }
      },
      50, 60);
  report("verifyEd25519", c, 2.0, "us", 1e3);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
}

void benchHkdf() {
  const vorna::Bytes ikm = vorna::randomBytes(32);
  const vorna::Bytes salt = vorna::randomBytes(32);
  // sizeof info - 1 below leaves out the terminating NUL, so OpenSSL receives the 11 characters of
  // this string.
  static const char info[] = "vrn:root-v1";
  // The KDF is fetched and its context created once, outside the timing. The parameter list is
  // rebuilt inside each baseline call.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The array is non-const because OSSL_PARAM_construct_utf8_string takes a char*. The size 0
  // passed with it lets OpenSSL take the string's own length.
  char digest[] = "SHA256";
  const Comparison c =
      compare([&] { sink = vorna::hkdf(ikm, salt, info, 64)[0]; },
              [&] {
                std::uint8_t out[64];
                OSSL_PARAM params[] = {
                    OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                    OSSL_PARAM_construct_octet_string(
                        OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
                    OSSL_PARAM_construct_octet_string(
                        OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
                    OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info),
                                                      sizeof info - 1),
                    OSSL_PARAM_construct_end()};
                if (EVP_KDF_derive(ctx, out, sizeof out, params) != 1) std::abort();
                sink = out[0];
              },
              2000, 60);
  report("hkdf, 64-byte output", c, 1.05, "us", 1e3);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
}

void benchAesGcm() {
  const vorna::Bytes key = vorna::randomBytes(32);
  const vorna::Bytes plaintext = vorna::randomBytes(1024 * 1024);
  const vorna::Bytes iv = vorna::randomBytes(12);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const Comparison c =
      compare([&] { sink = vorna::aesGcmEncrypt(key, plaintext).tag[0]; },
              [&] {
                // What a caller writing straight to EVP does: draw an IV, allocate
                // the output, encrypt, take the tag.
                const vorna::Bytes freshIv = vorna::randomBytes(12);
                vorna::Bytes out(plaintext.size());
                std::uint8_t tag[16];
                int length = 0;
                // EVP_EncryptUpdate already writes the whole megabyte. For GCM, Final writes no
                // further bytes at out + length and sets length again, and the tag can only be
                // read after Final.
                if (EVP_EncryptInit_ex2(ctx, cipher, key.data(), freshIv.data(), nullptr) != 1 ||
                    EVP_EncryptUpdate(ctx, out.data(), &length, plaintext.data(),
                                      static_cast<int>(plaintext.size())) != 1 ||
                    EVP_EncryptFinal_ex(ctx, out.data() + length, &length) != 1 ||
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) != 1) {
                  std::abort();
                }
                sink = tag[0];
              },
              2, 150);
  // The figures are printed in microseconds per 1 MiB encryption. Each batch holds two calls, over
  // 150 rounds.
  report("aesGcmEncrypt of 1 MiB", c, 1.05, "us", 1e3);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

}  // namespace

int main(int argc, char** argv) {
  // An optional argument picks one benchmark by name: sha256, verify, hkdf or aead. With no
  // argument all four run; an unknown name runs none and exits 0.
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "sha256") benchSha256();
  if (only.empty() || only == "verify") benchVerify();
  if (only.empty() || only == "hkdf") benchHkdf();
  if (only.empty() || only == "aead") benchAesGcm();
  return failures == 0 ? 0 : 1;
}
