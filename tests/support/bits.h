// bits.h - bit views of floats, doubles and extended values, for expectations written as exact
// bit patterns.
//
// Given: a float, a double or a long double; or a 32-bit or 64-bit pattern.
// Returns: bits_of: the value's pattern (for a long double, its 64-bit significand and its sign
// and exponent); float_from_bits, double_from_bits: the value that has the pattern.
//
// Notes:
//  1. The patterns are copied byte for byte, never converted: a NaN keeps its payload and its
//     signalling bit, and a negative zero its sign.
//
// Example: EXPECT_EQ(bits_of(0.1f), 0x3dcccccdu); float_from_bits(0x7f7fffff) is the largest float.
#pragma once

#include <cstdint>
#include <cstring>

#include "kinematics/extended.h"

namespace tavrim_test {

inline std::uint32_t bits_of(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline std::uint64_t bits_of(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

inline float float_from_bits(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

inline double double_from_bits(std::uint64_t u) {
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

// The extended format's 80 bits: the 64-bit significand (explicit integer bit) and the sign and
// exponent.
struct extended_bits {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
};

inline extended_bits bits_of(long double x) {
  extended_bits b;
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &x, sizeof x);
  std::memcpy(&b.significand, bytes, 8);
  std::memcpy(&b.sign_exponent, bytes + 8, 2);
  return b;
}

#if defined(__x86_64__)
// Here long double is the extended format itself: a long double as the project's extended type
// (whichever the build chose) and back, field for field.
inline tavrim::extended to_extended(long double x) {
  return tavrim::extended::from_raw(tavrim::x87_extended(x).raw());
}
inline long double to_long_double(tavrim::extended x) {
  return tavrim::x87_extended::from_raw(x.raw()).native();
}
#endif

} // namespace tavrim_test
