// number_text.h - one velocity -> its text with one decimal, as the velocity table shows it.
//
// Given: v, a double (a float widened exactly).
// Returns: the text, unpadded, written to out (at least number_text_capacity bytes); the length.
// (The short route's tenths below for the line writer, which lays them out itself.)
//   - infinities and NaNs: "+INF", "-INF", "+NAN", "-NAN", the sign from the sign bit;
//   - "-" whenever the sign bit is set (negative zero and values that round to zero too);
//   - |v| < 10^18: N = |v| * 10 rounded to the nearest integer, ties to even, on the exact
//     binary value (0.35f gives 0.3, 0.05f gives 0.1, 0.25 gives 0.2, 0.75 gives 0.8); N is
//     written with at least two digits and a point before the last;
//   - |v| >= 10^18 with n integer digits: q = |v| / 10^(n-18) rounded to extended, then to an
//     integer as above; its 18 digits, n - 18 zeros and ".0". No float's q rounds up to 10^18
//     (the gap between a power of ten and the float below it is more than a unit of q).
//
// The rule has two routes, chosen on one predicate, takes_short_route: a finite magnitude below
// 10^7 (nearly every velocity) gives its tenths N in double arithmetic, exactly, by short_tenths,
// and the line writer lays out N's digits itself; every other value is written whole by
// format_one_decimal's general route in the extended format.
//
// Notes:
//  1. Raises no trapped floating-point exception for any value: infinities and NaNs are told by
//     their bits before any arithmetic.
//  2. Pure, no allocation.
//
// Example: char t[number_text_capacity]; format_one_decimal(-12.3f, t) == 5, t = "-12.3"
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(TAVRIM_PORTABLE)
#include <emmintrin.h>
#endif

namespace tavrim {

// The longest text: the negative of the largest float, 42 characters.
inline constexpr std::size_t number_text_capacity = 48;

std::size_t format_one_decimal(double v, char *out) noexcept;

// The bound of the short route: 10^7, where N = |v| * 10 still fits 27 bits and every text has
// at most 7 digits before the point.
inline constexpr float short_route_limit = 1e7f;

// Whether v takes the short route: |v| < short_route_limit, told by the bits (a NaN, whose
// comparison would raise the invalid operation, is above the bound like the infinities).
inline bool takes_short_route(float v) noexcept {
  constexpr std::uint32_t limit_bits = __builtin_bit_cast(std::uint32_t, short_route_limit);
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7fffffffu) < limit_bits;
}

// The nearest integer to x, ties to even, for 0 <= x < 2^31 in the run's rounding to nearest:
// adding 2^52 leaves no fraction bit, so the sum is x rounded, and taking 2^52 off again is
// exact. With SSE2 one conversion does the same.
inline std::uint32_t nearest_integer_portable(double x) noexcept {
  constexpr double two_to_52 = 0x1p52;
  const double sum = x + two_to_52;
  return static_cast<std::uint32_t>(sum - two_to_52);
}
inline std::uint32_t nearest_integer(double x) noexcept {
#if defined(__SSE2__) && !defined(TAVRIM_PORTABLE)
  return static_cast<std::uint32_t>(_mm_cvtsd_si32(_mm_set_sd(x)));
#else
  return nearest_integer_portable(x);
#endif
}

// The short route's result: N = |v| * 10 rounded half-even, and the sign bit.
struct tenths {
  std::uint32_t n;
  bool negative;
};

// For takes_short_route(v). The product is exact in double: a float's 24-bit significand times
// 10 needs 28 bits.
inline tenths short_tenths(float v) noexcept {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const std::uint32_t magnitude_bits = bits & 0x7fffffffu;
  float magnitude;
  std::memcpy(&magnitude, &magnitude_bits, sizeof magnitude);
  const double product = static_cast<double>(magnitude) * 10.0;
  return {nearest_integer(product), (bits >> 31) != 0};
}

} // namespace tavrim
