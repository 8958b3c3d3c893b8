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

#include "datafiles/powers_of_ten.h"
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

namespace detail {
// The float of q = m / 10^decimals in doubles (m < 2^63, decimals <= 22), or false where q lies
// within margin units of its last place of a float midpoint (the 29 bits below a float's last
// place, measured from one half; margin 0: on the midpoint itself). The routes below say
// which margin makes q's float the exact quotient's.
inline bool quotient_to_float(std::uint64_t m, int decimals, std::uint32_t margin, bool negative,
                              float &out) noexcept {
  const double q =
      static_cast<double>(static_cast<std::int64_t>(m)) / powers_of_ten<double, 23>.at[decimals];
  std::uint64_t bits;
  __builtin_memcpy(&bits, &q, sizeof bits);
  if ((bits & 0x1fffffffu) - (0x10000000u - margin) <= 2 * margin)
    return false;
  const float f = static_cast<float>(q);
  out = negative ? -f : f;
  return true;
}
} // namespace detail

// The float of a short number, m / 10^decimals with m < 10^15 and decimals <= 15 (at most 15
// digits and no exponent), as decimal_to_float gives it, or false for the rare m that this
// way cannot decide (out is then untouched).
//
// m and 10^decimals are exact doubles, so q = m / 10^decimals is their quotient rounded once,
// in SSE, to 53 bits. Every float and every midpoint between two floats is a double, so q lies
// on the same side of each of them as the exact quotient does, and so does the quotient
// rounded to extended: unless q is a midpoint itself, q, the extended quotient and the exact one
// round to the same float. A midpoint q is left to decimal_to_float. The quotients lie between
// 10^-15 and 10^15, far inside the normal floats.
inline bool short_decimal_to_float(std::uint64_t m, int decimals, bool negative,
                                   float &out) noexcept {
  return detail::quotient_to_float(m, decimals, 0, negative, out);
}

// The float of a longer number, m / 10^decimals with m < 10^18 and decimals <= 22 (at most 18
// digits and no exponent), as decimal_to_float gives it, or false for the rare m that this way
// cannot decide (out is then untouched).
//
// 10^decimals is an exact double, m one rounded to 53 bits: q = m / 10^decimals, rounded twice,
// lies within 2^-52 of the exact quotient x, relative, so less than 2 units of q's last place
// from it. Where q lies at least 5 such units from every float midpoint (the 29 bits below a
// float's last place, measured from one half), x lies more than 3 units from it, on q's side,
// and so does x rounded to extended (a midpoint is an extended value, 2^-11 of those units
// apart): q, the extended quotient and x round to the same float. The quotients lie between
// 10^-22 and 10^18, far inside the normal floats.
inline bool long_decimal_to_float(std::uint64_t m, int decimals, bool negative,
                                  float &out) noexcept {
  return detail::quotient_to_float(m, decimals, 4, negative, out);
}

} // namespace tavrim
