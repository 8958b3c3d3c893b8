// digits.h - the decimal digits of an unsigned integer, laid out backward from the end of a
// buffer.
//
// digits_backward(end, n, min_digits): writes the digits of n, with leading zeros up to
// min_digits of them, in the bytes just before end, and returns a pointer to the first. The
// caller's buffer holds at least max(min_digits, 20) bytes before end (20: the digits of the
// largest 64-bit value).
//
// Notes:
//  1. No allocation, no locale, no library call: safe inside a signal handler.
//  2. The type of n is kept (a template), so that a 32-bit value is divided in 32 bits.
//
// Example: char b[20]; char *first = digits_backward(b + sizeof b, 1234u); // "1234"
#pragma once

#include <type_traits>

namespace tavrim {

template <typename Unsigned>
inline char *digits_backward(char *end, Unsigned n, int min_digits = 1) noexcept {
  static_assert(std::is_unsigned<Unsigned>::value, "the digits of an unsigned integer");
  char *p = end;
  int count = 0;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(n % 10));
    n = static_cast<Unsigned>(n / 10);
    ++count;
  } while (n != 0 || count < min_digits);
  return p;
}

} // namespace tavrim
