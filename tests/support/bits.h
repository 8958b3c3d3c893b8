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

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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
#else
// Elsewhere long double is wider (binary128 on Linux aarch64 and s390x, with the same exponent
// range): a value with a 64-bit significand is carried over exactly; a wider significand is cut
// to 64 bits (so the largest long double gives the largest extended value). A NaN becomes the
// quiet NaN of its sign.
inline tavrim::extended to_extended(long double x) {
  static_assert(std::numeric_limits<long double>::digits >= 64 &&
                    std::numeric_limits<long double>::max_exponent >= 16384,
                "long double holds every extended value");
  tavrim::extended_raw r{std::signbit(x), 0, 0};
  if (std::isnan(x)) {
    r.exponent = 0x7fff;
    r.significand = 0xc000000000000000u;
  } else if (std::isinf(x)) {
    r.exponent = 0x7fff;
    r.significand = 0x8000000000000000u;
  } else if (x != 0) {
    int e = 0;
    const long double m = std::frexp(std::fabs(x), &e); // |x| = m 2^e, 1/2 <= m < 1
    int biased = e - 1 + 16383;
    int shift = 64;
    if (biased <= 0) { // below the normal range: the extended format's denormals
      shift += biased - 1;
      biased = 0;
    }
    r.exponent = static_cast<std::uint16_t>(biased);
    r.significand = shift > 0 ? static_cast<std::uint64_t>(std::ldexp(m, shift)) : 0;
  }
  return tavrim::extended::from_raw(r);
}
inline long double to_long_double(tavrim::extended x) {
  const tavrim::extended_raw r = x.raw();
  long double v;
  if (r.exponent == 0x7fff) {
    v = (r.significand << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                  : std::numeric_limits<long double>::quiet_NaN();
  } else {
    const int e = (r.exponent == 0 ? 1 : r.exponent) - 16383 - 63;
    v = std::ldexp(static_cast<long double>(r.significand), e);
  }
  return r.negative ? -v : v;
}
#endif

} // namespace tavrim_test
