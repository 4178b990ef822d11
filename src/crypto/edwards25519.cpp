/*
 * Edwards25519 point arithmetic for signature verification. decodePoint turns a 32-byte encoding
 * into extended coordinates, and cofactoredEquationHolds computes [S]B + [k](-A) in one
 * double-scalar sliding-window loop, then subtracts R and multiplies by 8. Each addition yields
 * completed coordinates, which are converted back to extended form for a further add or to
 * projective form for a doubling. The curve constants and the table of odd multiples of B are
 * function-local statics built on first use, and the table needs the constants first. reduceModL
 * and isBelowL work on scalars against L held in kOrder.
 */
#include "crypto/edwards25519.h"

#include <array>
#include <cstring>

namespace vorna::detail {
namespace {

// A point ready to be added: (Y + X, Y - X, Z, 2dT).
struct CachedPoint {
  // Precomputing Y+X, Y-X and 2dT saves that work each time the same point is added, as with A's
  // multiples during one verification.
  Fe yPlusX, yMinusX, Z, t2d;
};

// An affine point ready to be added: (y + x, y - x, 2dxy), Z = 1.
struct AffineCachedPoint {
  // Z is taken to be 1, so addAffine needs one multiplication fewer than add.
  Fe yPlusX, yMinusX, xy2d;
};

// The sum before it is brought back to extended coordinates.
struct CompletedPoint {
  Fe X, Y, Z, T;
};

// Projective (X : Y : Z) without T, enough to double.
struct ProjectivePoint {
  Fe X, Y, Z;
};

// Digits of a signed sliding window, odd and bounded by the table size.
using SignedDigits = std::array<std::int16_t, 256>;

// A window of width w gives odd digits of magnitude up to 2^(w-1) - 1 and needs 2^(w-2) table
// entries: digits up to 15 and 8 entries for k, up to 127 and 64 entries for S.
constexpr int kWindowA = 5;  // 8 odd multiples of A, built per verification
constexpr int kWindowB = 8;  // 64 odd multiples of B, built once

struct CurveConstants {
  Fe d, d2, sqrtMinusOne;
};

// The base point B and its odd multiples B, 3B, ..., 127B.
struct BaseTable {
  EdPoint base;
  std::array<AffineCachedPoint, 1 << (kWindowB - 2)> multiples;
};

const CurveConstants& constants();

// Square-and-multiply from the top exponent bit, with 2 as the base; starting from one makes the
// first squaring harmless.
Fe computeSqrtMinusOne() {
  // 2^((p-1)/4) with (p-1)/4 = 2^253 - 5: every exponent bit set but bit 2.
  const Fe two = feFromInt(2);
  Fe result = feOne();
  for (int bit = 252; bit >= 0; --bit) {
    result = feSquare(result);
    if (bit != 2) result = feMul(result, two);
  }
  return result;
}

CachedPoint toCached(const EdPoint& p) {
  return {feAdd(p.Y, p.X), feSub(p.Y, p.X), p.Z, feMul(p.T, constants().d2)};
}

// Completed (X, Y, Z, T) stands for x = X/Z, y = Y/T. Four products give extended coordinates, and
// toProjective skips the T product when only a doubling follows.
EdPoint toExtended(const CompletedPoint& c) {
  return {feMul(c.X, c.T), feMul(c.Y, c.Z), feMul(c.Z, c.T), feMul(c.X, c.Y)};
}

ProjectivePoint toProjective(const CompletedPoint& c) {
  return {feMul(c.X, c.T), feMul(c.Y, c.Z), feMul(c.Z, c.T)};
}

// With a = (Y1+X1)(Y2+X2), b = (Y1-X1)(Y2-X2) and c = 2d T1 T2, the completed sum is (a-b, a+b,
// 2Z1Z2 + c, 2Z1Z2 - c).
CompletedPoint add(const EdPoint& p, const CachedPoint& q) {
  const Fe a = feMul(feAdd(p.Y, p.X), q.yPlusX);
  const Fe b = feMul(feSub(p.Y, p.X), q.yMinusX);
  const Fe c = feMul(q.t2d, p.T);
  const Fe zz = feMul(p.Z, q.Z);
  const Fe z2 = feAdd(zz, zz);
  return {feSub(a, b), feAdd(a, b), feAdd(z2, c), feSub(z2, c)};
}

// Subtracting q adds -q. Negating q swaps its y+x and y-x and flips the sign of its 2dT term,
// hence the swapped factors and the swapped roles of c.
CompletedPoint subtract(const EdPoint& p, const CachedPoint& q) {
  const Fe a = feMul(feAdd(p.Y, p.X), q.yMinusX);
  const Fe b = feMul(feSub(p.Y, p.X), q.yPlusX);
  const Fe c = feMul(q.t2d, p.T);
  const Fe zz = feMul(p.Z, q.Z);
  const Fe z2 = feAdd(zz, zz);
  return {feSub(a, b), feAdd(a, b), feSub(z2, c), feAdd(z2, c)};
}

// The same formula as add with Z2 = 1, so 2 Z1 Z2 becomes Z1 + Z1.
CompletedPoint addAffine(const EdPoint& p, const AffineCachedPoint& q) {
  const Fe a = feMul(feAdd(p.Y, p.X), q.yPlusX);
  const Fe b = feMul(feSub(p.Y, p.X), q.yMinusX);
  const Fe c = feMul(q.xy2d, p.T);
  const Fe z2 = feAdd(p.Z, p.Z);
  return {feSub(a, b), feAdd(a, b), feAdd(z2, c), feSub(z2, c)};
}

CompletedPoint subtractAffine(const EdPoint& p, const AffineCachedPoint& q) {
  const Fe a = feMul(feAdd(p.Y, p.X), q.yMinusX);
  const Fe b = feMul(feSub(p.Y, p.X), q.yPlusX);
  const Fe c = feMul(q.xy2d, p.T);
  const Fe z2 = feAdd(p.Z, p.Z);
  return {feSub(a, b), feAdd(a, b), feSub(z2, c), feAdd(z2, c)};
}

// Doubling uses no T, which is why the running point is passed in projective form. The result is
// completed and must be converted before the next add.
CompletedPoint doublePoint(const ProjectivePoint& p) {
  const Fe xx = feSquare(p.X);
  const Fe yy = feSquare(p.Y);
  const Fe zz = feSquare(p.Z);
  const Fe zz2 = feAdd(zz, zz);
  const Fe sum = feSquare(feAdd(p.X, p.Y));
  const Fe yyPlusXx = feAdd(yy, xx);
  const Fe yyMinusXx = feSub(yy, xx);
  return {feSub(sum, yyPlusXx), yyPlusXx, yyMinusXx, feSub(zz2, yyMinusXx)};
}

// Negation flips x, so X and T change sign while Y and Z stay the same.
EdPoint negate(const EdPoint& p) {
  return {feNeg(p.X), p.Y, p.Z, feNeg(p.T)};
}

const CurveConstants& constants() {
  static const CurveConstants instance = [] {
    CurveConstants c{};
    // d = -121665/121666 is computed once, and cached points use d2 = 2d.
    c.d = feMul(feNeg(feFromInt(121665)), feInvert(feFromInt(121666)));
    c.d2 = feAdd(c.d, c.d);
    c.sqrtMinusOne = computeSqrtMinusOne();
    return c;
  }();
  return instance;
}

// Built on first use, after the constants (decoding B needs d and sqrt(-1)).
const BaseTable& baseTable() {
  static const BaseTable instance = [] {
    BaseTable table{};
    std::uint8_t encoding[32];
    std::memset(encoding, 0x66, sizeof encoding);
    encoding[0] = 0x58;  // y = 4/5, x positive
    // The optional is dereferenced without a check, so this fixed encoding must decode under
    // strict rules.
    table.base = *decodePoint(encoding, PointDecoding::strict);
    const EdPoint& b = table.base;
    // Stepping from B by 2B gives the odd multiples B, 3B, 5B and so on.
    const CachedPoint twice = toCached(toExtended(doublePoint({b.X, b.Y, b.Z})));
    EdPoint multiple = b;
    for (auto& entry : table.multiples) {
      // Each multiple is brought to affine x and y with one inversion, so the table entries can
      // take Z = 1.
      const Fe zInverse = feInvert(multiple.Z);
      const Fe x = feMul(multiple.X, zInverse);
      const Fe y = feMul(multiple.Y, zInverse);
      entry = {feAdd(y, x), feSub(y, x), feMul(feMul(x, y), constants().d2)};
      multiple = toExtended(add(multiple, twice));
    }
    return table;
  }();
  return instance;
}

// The 256 bits are first spread out one per digit. Going up, each nonzero digit then absorbs later
// digits up to window+1 places away: it adds one while the sum stays at or below maxDigit, or
// subtracts it and carries a 1 upward while the difference stays at or above -maxDigit, and
// otherwise stops. For example, with window 5 the value 17 (bits 0 and 4) becomes -15 at place 0
// and 1 at place 5.
SignedDigits slidingWindow(const std::uint8_t* scalar, int window) {
  const int maxDigit = (1 << (window - 1)) - 1;
  SignedDigits r{};
  for (int i = 0; i < 256; ++i) r[static_cast<std::size_t>(i)] = (scalar[i >> 3] >> (i & 7)) & 1;
  for (int i = 0; i < 256; ++i) {
    if (r[static_cast<std::size_t>(i)] == 0) continue;
    for (int b = 1; b <= window + 1 && i + b < 256; ++b) {
      auto& here = r[static_cast<std::size_t>(i)];
      auto& there = r[static_cast<std::size_t>(i + b)];
      if (there == 0) continue;
      const int shifted = there << b;
      if (here + shifted <= maxDigit) {
        here = static_cast<std::int16_t>(here + shifted);
        there = 0;
      } else if (here - shifted >= -maxDigit) {
        here = static_cast<std::int16_t>(here - shifted);
        for (int k = i + b; k < 256; ++k) {
          if (r[static_cast<std::size_t>(k)] == 0) {
            r[static_cast<std::size_t>(k)] = 1;
            break;
          }
          r[static_cast<std::size_t>(k)] = 0;
        }
      } else {
        break;
      }
    }
  }
  return r;
}

constexpr std::uint64_t kOrder[4] = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0,
                                     0x1000000000000000ULL};

}  // namespace

std::optional<EdPoint> decodePoint(const std::uint8_t* encoding, PointDecoding rules) {
  const CurveConstants& c = constants();
  if (rules == PointDecoding::strict && !feIsCanonical(encoding)) return std::nullopt;
  const bool signBit = (encoding[31] & 0x80) != 0;

  EdPoint p;
  p.Y = feFromBytes(encoding);
  p.Z = feOne();
  const Fe yy = feSquare(p.Y);
  const Fe u = feSub(yy, feOne());
  const Fe v = feAdd(feMul(yy, c.d), feOne());
  // x = u v^3 (u v^7)^((p-5)/8) is a square root of u/v when one exists.
  const Fe v3 = feMul(feSquare(v), v);
  const Fe v7 = feMul(feSquare(v3), v);
  Fe x = feMul(feMul(u, v3), fePow22523(feMul(u, v7)));
  const Fe vxx = feMul(v, feSquare(x));
  if (!feEqual(vxx, u)) {
    if (!feEqual(vxx, feNeg(u))) return std::nullopt;
    x = feMul(x, c.sqrtMinusOne);
  }
  if (feIsZero(x) && signBit && rules == PointDecoding::strict) return std::nullopt;
  if (feIsNegative(x) != signBit) x = feNeg(x);
  p.X = x;
  p.T = feMul(x, p.Y);
  return p;
}

bool cofactoredEquationHolds(const EdPoint& a, const EdPoint& r, const std::uint8_t* k,
                             const std::uint8_t* s) {
  const BaseTable& table = baseTable();

  // Odd multiples -A, -3A, ..., -15A.
  std::array<CachedPoint, 1 << (kWindowA - 2)> aMultiples;
  const EdPoint minusA = negate(a);
  // -2A as a cached step: adding it to -A again and again gives -3A up to -15A, and the step after
  // the last entry is skipped.
  const CachedPoint twiceMinusA = toCached(toExtended(doublePoint({minusA.X, minusA.Y, minusA.Z})));
  EdPoint multiple = minusA;
  for (std::size_t i = 0; i < aMultiples.size(); ++i) {
    aMultiples[i] = toCached(multiple);
    if (i + 1 < aMultiples.size()) multiple = toExtended(add(multiple, twiceMinusA));
  }

  const SignedDigits kDigits = slidingWindow(k, kWindowA);
  const SignedDigits sDigits = slidingWindow(s, kWindowB);

  // [S]B + [k](-A), most significant digit first. The running point stays in
  // completed form: doubling needs only its projective part.
  CompletedPoint t{feZero(), feOne(), feOne(), feOne()};
  // Leading places where both digit strings are zero are skipped, because doubling the neutral
  // point changes nothing.
  int i = 255;
  while (i >= 0 && kDigits[static_cast<std::size_t>(i)] == 0 &&
         sDigits[static_cast<std::size_t>(i)] == 0) {
    --i;
  }
  // At each place there is one doubling and at most one table add per scalar. Digit d uses entry
  // d/2: a k digit of 7 uses entry 3, which holds -7A, so the k digits build up [k](-A).
  for (; i >= 0; --i) {
    t = doublePoint(toProjective(t));
    const int kd = kDigits[static_cast<std::size_t>(i)];
    const int sd = sDigits[static_cast<std::size_t>(i)];
    if (kd > 0) t = add(toExtended(t), aMultiples[static_cast<std::size_t>(kd / 2)]);
    if (kd < 0) t = subtract(toExtended(t), aMultiples[static_cast<std::size_t>(-kd / 2)]);
    if (sd > 0) t = addAffine(toExtended(t), table.multiples[static_cast<std::size_t>(sd / 2)]);
    if (sd < 0) {
      t = subtractAffine(toExtended(t), table.multiples[static_cast<std::size_t>(-sd / 2)]);
    }
  }
  const EdPoint sum = toExtended(t);

  // Times 8 after subtracting R: the small-order parts drop out.
  ProjectivePoint check = toProjective(subtract(sum, toCached(r)));
  for (int doubling = 0; doubling < 3; ++doubling) check = toProjective(doublePoint(check));
  // A projective point is neutral exactly when X = 0 and Y = Z, that is x = 0 and y = 1.
  return feIsZero(check.X) && feEqual(check.Y, check.Z);
}

void reduceModL(const std::uint8_t* wide, std::uint8_t* out) {
  using u128 = unsigned __int128;
  // Horner over 32-bit pieces from the top: r = r * 2^32 + piece, reduced by
  // subtracting floor(r / 2^252) * L and adding L back once if that went below 0.
  std::uint64_t r[4] = {0, 0, 0, 0};
  // There are sixteen 32-bit pieces taken most significant first, each read little-endian from the
  // 64 input bytes.
  for (int piece = 15; piece >= 0; --piece) {
    std::uint64_t c = 0;
    for (int b = 3; b >= 0; --b) c = (c << 8) | wide[4 * piece + b];
    // t is r shifted left by 32 bits plus the piece. With r below L it needs five limbs.
    std::uint64_t t[5] = {(r[0] << 32) | c, (r[1] << 32) | (r[0] >> 32),
                          (r[2] << 32) | (r[1] >> 32), (r[3] << 32) | (r[2] >> 32), r[3] >> 32};
    // q is t shifted right by 252, taken as bits 252 and up across limbs 3 and 4.
    const std::uint64_t q = (t[4] << 4) | (t[3] >> 60);
    u128 product = 0;
    std::uint64_t borrow = 0;
    for (int limb = 0; limb < 5; ++limb) {
      product += limb < 4 ? u128(q) * kOrder[limb] : 0;
      const std::uint64_t sub = static_cast<std::uint64_t>(product);
      product >>= 64;
      // Subtracts q times L with a borrow, limb by limb. L has no fifth limb, so only the
      // product's final carry is subtracted there.
      const u128 diff = u128(t[limb]) - sub - borrow;
      t[limb] = static_cast<std::uint64_t>(diff);
      borrow = static_cast<std::uint64_t>(diff >> 64) & 1;
    }
    // A set top bit in the fifth limb marks a negative two's-complement result.
    if ((t[4] >> 63) != 0) {  // negative: add L back
      u128 carry = 0;
      for (int limb = 0; limb < 4; ++limb) {
        carry += u128(t[limb]) + kOrder[limb];
        t[limb] = static_cast<std::uint64_t>(carry);
        carry >>= 64;
      }
    }
    for (int limb = 0; limb < 4; ++limb) r[limb] = t[limb];
  }
  for (int limb = 0; limb < 4; ++limb) {
    for (int b = 0; b < 8; ++b) out[8 * limb + b] = static_cast<std::uint8_t>(r[limb] >> (8 * b));
  }
}

// Compares from the most significant limb down, and the first limb that differs decides. A value
// equal to L counts as not below it.
bool isBelowL(const std::uint8_t* scalar) {
  for (int limb = 3; limb >= 0; --limb) {
    std::uint64_t value = 0;
    for (int b = 7; b >= 0; --b) value = (value << 8) | scalar[8 * limb + b];
    if (value != kOrder[limb]) return value < kOrder[limb];
  }
  return false;  // equal to L
}

}  // namespace vorna::detail
