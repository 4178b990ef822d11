#pragma once
// Points of the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 and the
// operations Ed25519 verification and the key conversion need (internal to
// the crypto library; variable time, public data only).
#include <cstdint>
#include <optional>

#include "crypto/field25519.h"

namespace vorna::detail {

// Extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct EdPoint {
  Fe X, Y, Z, T;
};

enum class PointDecoding {
  // y may be p or above (taken modulo p) and x = 0 may carry the sign bit.
  lenient,
  // y must be below p and x = 0 must not carry the sign bit.
  strict,
};

// Decodes a 32-byte point encoding; nothing when no x matches y.
std::optional<EdPoint> decodePoint(const std::uint8_t* encoding, PointDecoding rules);

// Whether [S]B - [k]A - R, times 8, is the neutral element, for scalars below
// 2^253 given as 32 bytes little-endian.
bool cofactoredEquationHolds(const EdPoint& a, const EdPoint& r, const std::uint8_t* k,
                             const std::uint8_t* s);

// Reduces a 64-byte little-endian number modulo the group order L.
void reduceModL(const std::uint8_t* wide, std::uint8_t* out);

// Whether a 32-byte little-endian scalar is below L.
bool isBelowL(const std::uint8_t* scalar);

}  // namespace vorna::detail
