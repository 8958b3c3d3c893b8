// decimal.h - a scanned decimal number -> the float that the star record file means by it.
//
// Given: a decimal_record, the plain result of scanning a number's text (star_reader.h).
// Returns: the 32-bit float, built exactly from the digits, scaled in the extended format
// (extended.h) and narrowed:
//   1. The first 18 significant digits form the integer M (later digits are dropped, not
//      rounded). No nonzero digit: zero of the written sign, whatever the exponent.
//   2. A written exponent beyond +-4932: the largest extended value (so infinity) or zero.
//   3. scale = exponent + point_shift - min(digits, 18); M is multiplied by 10^scale, or divided
//      by 10^-scale. The power is 10^(p mod 8) times each of 10^8, 10^16, ..., 10^4096 whose bit
//      is set in p, in increasing order, each product rounded to extended; p > 4932 gives
//      infinity.
//   4. The sign is applied, then the value is narrowed: |x| >= 2^128 -> infinity;
//      2^127 <= |x| < 2^128 -> cut toward zero; 2^-149 <= |x| < 2^127 -> nearest, ties to even;
//      below 2^-149 -> zero of the sign. Infinities and NaNs pass unchanged.
//
// Notes:
//  1. The only floating-point exception that can matter is the overflow of step 3 when M times
//     the power leaves the extended range (2e4932): under the run's trapping environment it
//     stops the run right there (the multiplication is waited for). Nothing else raises a
//     trapped kind; the cut toward zero is done on the bits and leaves the environment alone.
//  2. Pure, no allocation.
//
// Example: decimal_record r{}; r.significand = 25; r.digits = 2; r.point_shift = 1;
//          decimal_to_float(r) == 2.5f
#pragma once

#include <cstdint>

#include "kinematics/extended.h"

namespace tavrim {

struct decimal_record {
  enum class kind : std::uint8_t { finite, infinity, nan };
  kind form = kind::finite;
  bool negative = false;
  // The first 18 significant digits as an integer (0 when there is no nonzero digit).
  std::uint64_t significand = 0;
  // How many significant digits the text has, from the first nonzero one (dropped ones too).
  std::int64_t digits = 0;
  // Significant digits before the point; where the point comes first, minus the zeros between
  // the point and the first significant digit.
  std::int64_t point_shift = 0;
  // The written exponent, saturated at +-99999 (anything beyond +-4932 acts alike).
  std::int32_t exponent = 0;
};

inline constexpr std::int32_t exponent_saturation = 99999;

// The scaled extended value of steps 1 to 3 with the sign applied (step 4 before narrowing).
extended decimal_to_extended(const decimal_record &r) noexcept;

// Narrowing of step 4.
float narrow_to_float(extended x) noexcept;

// The same as narrow_to_float(decimal_to_extended(r)), bit for bit; the common numbers (at most
// 27 decimals, no exponent beyond the digits) take an integer route without the extended divider.
float decimal_to_float(const decimal_record &r) noexcept;

// The doubles nearest to 10^-k, k = 0 .. 22 (each literal is read correctly rounded).
inline constexpr double tenths_to[23] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                         1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                         1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

// The float of x = m / 10^decimals with m < 10^18 and 0 <= decimals <= 22 (a number of at most
// 18 significant digits and no exponent beyond them), as decimal_to_float gives it, or false for
// the rare m that this way cannot decide (out is then untouched).
//
// q = m * tenths_to[decimals] in doubles: m rounded to 53 bits (exact below 2^53), the double
// nearest 10^-decimals, their product rounded: three relative errors of at most 2^-53 each, so
// q lies within 2^-51 of x, relative, less than 4 units of q's last place. Where q lies at least
// 5 such units from every float midpoint (the 29 bits below a float's last place, measured from
// one half), x lies more than 1 unit from it, on q's side, and so does x rounded to extended (a
// midpoint is an extended value, and extended values lie 2^-11 of those units apart): q, the
// extended quotient and x round to the same float. The rest, about one in 6 * 10^7, is declined.
// A product, not a quotient: the divider is the slowest unit of a record's reading. The
// quotients lie between 10^-22 and 10^18, far inside the normal floats.
inline bool quotient_to_float(std::uint64_t m, int decimals, bool negative, float &out) noexcept {
  const double q = static_cast<double>(static_cast<std::int64_t>(m)) * tenths_to[decimals];
  std::uint64_t bits;
  __builtin_memcpy(&bits, &q, sizeof bits);
  constexpr std::uint32_t margin = 4;
  if ((bits & 0x1fffffffu) - (0x10000000u - margin) <= 2 * margin)
    return false;
  const float f = static_cast<float>(q);
  out = negative ? -f : f;
  return true;
}

} // namespace tavrim
