/*
 * Arithmetic modulo p = 2^255 - 19 on five limbs of 51 bits each. Addition is left uncarried,
 * while subtraction, multiplication and squaring carry back to about 51 bits per limb. Any
 * overflow past 2^255 is folded back times 19, since 2^255 equals 19 modulo p. One addition chain
 * serves both inversion (z^(p-2)) and the square-root power (z^((p-5)/8)). Zero, sign and equality
 * tests go through feToBytes, which produces the single value below p.
 */
#include "crypto/field25519.h"

#include <cstring>

namespace vorna::detail {
namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;

// Carries every limb down to 51 bits (the top carry wraps round times 19).
Fe carry(std::uint64_t r0, std::uint64_t r1, std::uint64_t r2, std::uint64_t r3, std::uint64_t r4) {
  r1 += r0 >> 51;
  r0 &= kMask51;
  r2 += r1 >> 51;
  r1 &= kMask51;
  r3 += r2 >> 51;
  r2 &= kMask51;
  r4 += r3 >> 51;
  r3 &= kMask51;
  // Bits at 2^255 and up wrap to the bottom times 19.
  r0 += 19 * (r4 >> 51);
  r4 &= kMask51;
  r1 += r0 >> 51;
  r0 &= kMask51;
  return Fe{{r0, r1, r2, r3, r4}};
}

// Works like carry but from 128-bit column sums. The top carry times 19 can spill past 51 bits in
// r0, so one more step moves that into r1.
Fe carryWide(u128 c0, u128 c1, u128 c2, u128 c3, u128 c4) {
  c1 += static_cast<std::uint64_t>(c0 >> 51);
  std::uint64_t r0 = static_cast<std::uint64_t>(c0) & kMask51;
  c2 += static_cast<std::uint64_t>(c1 >> 51);
  std::uint64_t r1 = static_cast<std::uint64_t>(c1) & kMask51;
  c3 += static_cast<std::uint64_t>(c2 >> 51);
  std::uint64_t r2 = static_cast<std::uint64_t>(c2) & kMask51;
  c4 += static_cast<std::uint64_t>(c3 >> 51);
  std::uint64_t r3 = static_cast<std::uint64_t>(c3) & kMask51;
  std::uint64_t top = static_cast<std::uint64_t>(c4 >> 51);
  std::uint64_t r4 = static_cast<std::uint64_t>(c4) & kMask51;
  r0 += top * 19;
  r1 += r0 >> 51;
  r0 &= kMask51;
  return Fe{{r0, r1, r2, r3, r4}};
}

Fe squareTimes(Fe a, int count) {
  for (int i = 0; i < count; ++i) a = feSquare(a);
  return a;
}

std::uint64_t load64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

Fe feZero() {
  return Fe{{0, 0, 0, 0, 0}};
}
Fe feOne() {
  return Fe{{1, 0, 0, 0, 0}};
}
Fe feFromInt(std::uint64_t value) {
  return carry(value, 0, 0, 0, 0);
}

// Four little-endian words are split into 51-bit limbs, the top limb taking bits 204 to 254. Bit
// 255, the sign bit of a point encoding, is dropped, and no reduction modulo p takes place.
Fe feFromBytes(const std::uint8_t* bytes) {
  const std::uint64_t w0 = load64(bytes), w1 = load64(bytes + 8), w2 = load64(bytes + 16),
                      w3 = load64(bytes + 24);
  return Fe{{w0 & kMask51, ((w0 >> 51) | (w1 << 13)) & kMask51, ((w1 >> 38) | (w2 << 26)) & kMask51,
             ((w2 >> 25) | (w3 << 39)) & kMask51, (w3 >> 12) & kMask51}};
}

void feToBytes(std::uint8_t* out, const Fe& a) {
  // Bring every limb below 2^51 (value below 2^255), then subtract p once if
  // the value is p or more: that is when adding 19 carries out of bit 255.
  Fe t = a;
  // Repeated passes absorb the wrap-around carry, which can itself push limb 0 over 51 bits again.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) {
      t.v[i + 1] += t.v[i] >> 51;
      t.v[i] &= kMask51;
    }
    t.v[0] += 19 * (t.v[4] >> 51);
    t.v[4] &= kMask51;
  }
  // q is 1 exactly when t + 19 reaches 2^255, that is when t is at least p. Adding 19q and masking
  // off bit 255 then subtracts p, so t = p gives q = 1 and the bytes of 0.
  std::uint64_t q = (t.v[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (t.v[i] + q) >> 51;
  t.v[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    t.v[i + 1] += t.v[i] >> 51;
    t.v[i] &= kMask51;
  }
  t.v[4] &= kMask51;
  // Packs the 255 bits into four 64-bit words, which are written as little-endian bytes.
  const std::uint64_t words[4] = {t.v[0] | (t.v[1] << 51), (t.v[1] >> 13) | (t.v[2] << 38),
                                  (t.v[2] >> 26) | (t.v[3] << 25), (t.v[3] >> 39) | (t.v[4] << 12)};
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 8; ++i) out[8 * w + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
  }
}

Fe feAdd(const Fe& a, const Fe& b) {
  return Fe{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3], a.v[4] + b.v[4]}};
}

Fe feSub(const Fe& a, const Fe& b) {
  // Adds 16p first so that no limb goes below zero for inputs below 2^54.
  return carry(a.v[0] + 0x7FFFFFFFFFFED0 - b.v[0], a.v[1] + 0x7FFFFFFFFFFFF0 - b.v[1],
               a.v[2] + 0x7FFFFFFFFFFFF0 - b.v[2], a.v[3] + 0x7FFFFFFFFFFFF0 - b.v[3],
               a.v[4] + 0x7FFFFFFFFFFFF0 - b.v[4]);
}

Fe feNeg(const Fe& a) {
  return feSub(feZero(), a);
}

Fe feMul(const Fe& a, const Fe& b) {
  // b's upper limbs are multiplied by 19 first: a product of weight 2^255 or more, such as a1
  // times b4, wraps to the lower columns times 19.
  const std::uint64_t b1 = 19 * b.v[1], b2 = 19 * b.v[2], b3 = 19 * b.v[3], b4 = 19 * b.v[4];
  const u128 c0 = u128(a.v[0]) * b.v[0] + u128(a.v[1]) * b4 + u128(a.v[2]) * b3 +
                  u128(a.v[3]) * b2 + u128(a.v[4]) * b1;
  const u128 c1 = u128(a.v[0]) * b.v[1] + u128(a.v[1]) * b.v[0] + u128(a.v[2]) * b4 +
                  u128(a.v[3]) * b3 + u128(a.v[4]) * b2;
  const u128 c2 = u128(a.v[0]) * b.v[2] + u128(a.v[1]) * b.v[1] + u128(a.v[2]) * b.v[0] +
                  u128(a.v[3]) * b4 + u128(a.v[4]) * b3;
  const u128 c3 = u128(a.v[0]) * b.v[3] + u128(a.v[1]) * b.v[2] + u128(a.v[2]) * b.v[1] +
                  u128(a.v[3]) * b.v[0] + u128(a.v[4]) * b4;
  const u128 c4 = u128(a.v[0]) * b.v[4] + u128(a.v[1]) * b.v[3] + u128(a.v[2]) * b.v[2] +
                  u128(a.v[3]) * b.v[1] + u128(a.v[4]) * b.v[0];
  return carryWide(c0, c1, c2, c3, c4);
}

Fe feSquare(const Fe& a) {
  // Cross terms occur twice, so one factor is doubled. The factors of 19 serve the wrapped columns
  // as in feMul.
  const std::uint64_t d0 = 2 * a.v[0], d1 = 2 * a.v[1];
  const std::uint64_t a3_19 = 19 * a.v[3], a4_19 = 19 * a.v[4];
  const u128 c0 = u128(a.v[0]) * a.v[0] + u128(d1) * a4_19 + u128(2 * a.v[2]) * a3_19;
  const u128 c1 = u128(d0) * a.v[1] + u128(2 * a.v[2]) * a4_19 + u128(a.v[3]) * a3_19;
  const u128 c2 = u128(d0) * a.v[2] + u128(a.v[1]) * a.v[1] + u128(2 * a.v[3]) * a4_19;
  const u128 c3 = u128(d0) * a.v[3] + u128(d1) * a.v[2] + u128(a.v[4]) * a4_19;
  const u128 c4 = u128(d0) * a.v[4] + u128(d1) * a.v[3] + u128(a.v[2]) * a.v[2];
  return carryWide(c0, c1, c2, c3, c4);
}

namespace {

// The chain both exponentiations share: z^(2^250 - 1), and z^11 on the way.
Fe pow2To250Minus1(const Fe& z, Fe& z11) {
  Fe t0 = feSquare(z);         // 2
  Fe t1 = squareTimes(t0, 2);  // 8
  t1 = feMul(z, t1);           // 9
  z11 = feMul(t0, t1);         // 11
  t0 = feSquare(z11);          // 22
  t0 = feMul(t1, t0);          // 2^5 - 1
  t1 = squareTimes(t0, 5);
  t0 = feMul(t1, t0);  // 2^10 - 1
  t1 = squareTimes(t0, 10);
  t1 = feMul(t1, t0);  // 2^20 - 1
  Fe t2 = squareTimes(t1, 20);
  t1 = feMul(t2, t1);  // 2^40 - 1
  t1 = squareTimes(t1, 10);
  t0 = feMul(t1, t0);  // 2^50 - 1
  t1 = squareTimes(t0, 50);
  t1 = feMul(t1, t0);  // 2^100 - 1
  t2 = squareTimes(t1, 100);
  t1 = feMul(t2, t1);  // 2^200 - 1
  t1 = squareTimes(t1, 50);
  return feMul(t1, t0);  // 2^250 - 1
}

}  // namespace

Fe feInvert(const Fe& z) {
  Fe z11;
  // By Fermat, z^(p-2) = z^(2^255 - 21) is 1/z for nonzero z, and zero maps to zero.
  const Fe t = squareTimes(pow2To250Minus1(z, z11), 5);  // 2^255 - 2^5
  return feMul(t, z11);                                  // 2^255 - 21
}

Fe fePow22523(const Fe& z) {
  Fe z11;
  // The power (p-5)/8 that decodePoint's square root uses.
  const Fe t = squareTimes(pow2To250Minus1(z, z11), 2);  // 2^252 - 4
  return feMul(t, z);                                    // 2^252 - 3
}

// Limbs can hold p or values above it that are still zero modulo p, so the test runs on the
// canonical bytes.
bool feIsZero(const Fe& a) {
  std::uint8_t bytes[32];
  feToBytes(bytes, a);
  std::uint8_t any = 0;
  for (std::uint8_t b : bytes) any |= b;
  return any == 0;
}

// Negative means the canonical value is odd, which is how a point encoding's sign bit reads x.
bool feIsNegative(const Fe& a) {
  std::uint8_t bytes[32];
  feToBytes(bytes, a);
  return (bytes[0] & 1) != 0;
}

// feSub keeps every limb nonnegative, so equality becomes a zero test on the difference.
bool feEqual(const Fe& a, const Fe& b) {
  return feIsZero(feSub(a, b));
}

// Strict point decoding uses this test to refuse a y at or above p.
bool feIsCanonical(const std::uint8_t* bytes) {
  // p = 7f ff .. ff ed (big-endian); with bit 255 ignored, the value is p or
  // more exactly when bytes 1..30 are ff, byte 31 is 7f and byte 0 >= ed.
  if ((bytes[31] & 0x7f) != 0x7f) return true;
  for (int i = 30; i >= 1; --i) {
    if (bytes[i] != 0xff) return true;
  }
  return bytes[0] < 0xed;
}

}  // namespace vorna::detail
