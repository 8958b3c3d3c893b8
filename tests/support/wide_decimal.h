// wide_decimal.h - the decimal digits of a 128-bit unsigned integer, for references built from
// exact integer arithmetic.
//
// Given: n, any value of unsigned __int128.
// Returns: its digits, without sign or leading zeros ("0" for zero).
//
// Example: decimal(u128{1} << 64) == "18446744073709551616".
#pragma once

#include <string>

namespace tavrim_test {

__extension__ typedef unsigned __int128 u128;

inline std::string decimal(u128 n) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n != 0);
  return s;
}

} // namespace tavrim_test
