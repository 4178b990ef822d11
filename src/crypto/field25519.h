#pragma once
// Arithmetic modulo p = 2^255 - 19 on five 51-bit limbs (internal to the
// crypto library). Only ever applied to public data: several functions take
// time that depends on their input.
#include <cstdint>

#include "crypto/bytes.h"

namespace vorna::detail {

struct Fe {
  std::uint64_t v[5];
};

Fe feZero();
Fe feOne();
Fe feFromInt(std::uint64_t value);

// Reads 32 bytes little-endian with bit 255 ignored; the value may be p or
// above and then stands for itself minus p.
Fe feFromBytes(const std::uint8_t* bytes);
// Writes the canonical (fully reduced) 32-byte little-endian form.
void feToBytes(std::uint8_t* out, const Fe& a);

Fe feAdd(const Fe& a, const Fe& b);  // result limbs may reach 2^53
Fe feSub(const Fe& a, const Fe& b);  // result carried back to about 51 bits
Fe feNeg(const Fe& a);
Fe feMul(const Fe& a, const Fe& b);
Fe feSquare(const Fe& a);
Fe feInvert(const Fe& a);        // a^(p-2); 0 for 0
Fe fePow22523(const Fe& a);      // a^((p-5)/8)
bool feIsZero(const Fe& a);      // of the reduced value
bool feIsNegative(const Fe& a);  // low bit of the reduced value
bool feEqual(const Fe& a, const Fe& b);

// Whether 32 bytes with bit 255 ignored encode a value below p.
bool feIsCanonical(const std::uint8_t* bytes);

}  // namespace vorna::detail
