// number_text.h - one velocity -> its text with one decimal, as the velocity table shows it.
//
// Given: v, a double (a float widened exactly).
// Returns: the text, unpadded, written to out (at least number_text_capacity bytes); the length.
//   - infinities and NaNs: "+INF", "-INF", "+NAN", "-NAN", the sign from the sign bit;
//   - "-" whenever the sign bit is set (negative zero and values that round to zero too);
//   - |v| < 10^18: N = |v| * 10 rounded to the nearest integer, ties to even, on the exact
//     binary value (0.35f gives 0.3, 0.05f gives 0.1, 0.25 gives 0.2, 0.75 gives 0.8); N is
//     written with at least two digits and a point before the last;
//   - |v| >= 10^18 with n integer digits: q = |v| / 10^(n-18) rounded to extended, then to an
//     integer as above; its 18 digits, n - 18 zeros and ".0". No float's q rounds up to 10^18
//     (the gap between a power of ten and the float below it is more than a unit of q).
//
// Notes:
//  1. Raises no trapped floating-point exception for any value: infinities and NaNs are told by
//     their bits before any arithmetic.
//  2. Pure, no allocation.
//
// Example: char t[number_text_capacity]; format_one_decimal(-12.3f, t) == 5, t = "-12.3"
#pragma once

#include <cstddef>

namespace tavrim {

// The longest text: the negative of the largest float, 42 characters.
inline constexpr std::size_t number_text_capacity = 48;

std::size_t format_one_decimal(double v, char *out) noexcept;

} // namespace tavrim
