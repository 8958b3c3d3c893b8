// one_decimal_reference.h - the velocity table's text of a float with one decimal, from exact
// arithmetic, slowly: the reference that the program's number text is held against.
//
// Given: u, the bits of a float. Returns: its text. Below 10^18: the float's exact value times 10,
// rounded half to even on integers, with at least two digits and a point before the last. From
// 10^18 up, with n integer digits: the quotient by 10^(n - 18) rounded to 64 bits in MPFR (the
// extended format's rounding), then half to even to an integer; its digits, n - 18 zeros, ".0".
// Infinities and NaNs: +INF, -INF, +NAN, -NAN by the sign bit.
//
// Example: one_decimal_reference(0x3e800000) == "0.2" (0.25, the tie to even)
#pragma once

#include <cstdint>
#include <string>

#include <mpfr.h>

#include "support/mpfr_value.h"
#include "support/wide_decimal.h"

namespace tavrim_test {

inline constexpr std::uint64_t ten_to_18 = 1000000000000000000ull;

inline std::string one_decimal_reference(std::uint32_t u) {
  const bool negative = (u >> 31) != 0;
  const std::uint32_t magnitude = u & 0x7fffffffu;
  if (magnitude == 0x7f800000u)
    return negative ? "-INF" : "+INF";
  if (magnitude > 0x7f800000u)
    return negative ? "-NAN" : "+NAN";
  const std::uint32_t biased = magnitude >> 23;
  const std::uint64_t m =
      biased == 0 ? (magnitude & 0x7fffffu) : ((magnitude & 0x7fffffu) | 0x800000u);
  const int e = (biased == 0 ? 1 : static_cast<int>(biased)) - 150; // value = m 2^e
  std::string text = negative ? "-" : "";
  const bool below_10_18 = e <= 0 || (static_cast<u128>(m) << e) < ten_to_18;
  if (below_10_18) {
    // N = 10 m 2^e rounded half to even.
    const std::uint64_t ten_m = 10 * m; // below 2^28
    u128 n;
    if (e >= 0) {
      n = static_cast<u128>(ten_m) << e;
    } else if (-e >= 30) {
      n = 0; // 10 m < 2^28, below half of 2^-e
    } else {
      const int s = -e;
      const std::uint64_t q = ten_m >> s, r = ten_m & ((1ull << s) - 1), half = 1ull << (s - 1);
      n = q + (r > half || (r == half && (q & 1)));
    }
    std::string digits = decimal(n);
    if (digits.size() < 2)
      digits.insert(digits.begin(), '0');
    digits.insert(digits.end() - 1, '.');
    return text + digits;
  }
  // n integer digits; q = value / 10^(n - 18) rounded to 64 bits, then to an integer.
  const u128 value = static_cast<u128>(m) << e;
  const int n = static_cast<int>(decimal(value).size());
  thread_local mp x(64), power(64), q(64);
  mpfr_set_ui(*x, static_cast<unsigned long>(m), MPFR_RNDN);
  mpfr_mul_2si(*x, *x, e, MPFR_RNDN); // exact
  mpfr_ui_pow_ui(*power, 10, static_cast<unsigned long>(n - 18),
                 MPFR_RNDN); // exact: 10^21 < 2^64 5^21
  mpfr_div(*q, *x, *power, MPFR_RNDN);
  mpfr_rint(*q, *q, MPFR_RNDN); // half to even
  const std::uint64_t rounded = mpfr_get_uj(*q, MPFR_RNDN);
  if (rounded >= ten_to_18)
    return text + "1" + std::string(static_cast<std::size_t>(n), '0') + ".0";
  return text + decimal(rounded) + std::string(static_cast<std::size_t>(n - 18), '0') + ".0";
}

} // namespace tavrim_test
