// extended_format.h - what both implementations of the extended type share: the 80 bits of a
// value, byte-order neutral, and the flags.
//
// Given: nothing; plain types.
// Returns: extended_raw (sign, 15-bit biased exponent, 64-bit significand with an explicit
// integer bit), the flags as the bits of the x87 status word, the type of a software trap's
// handler.
//
// Notes:
//  1. Included by extended.h, which is what the rest of the system includes.
//
// Example: extended_raw one = {false, 0x3fff, 0x8000000000000000u};
#pragma once

#include <cstdint>

namespace tavrim {

// The 80 bits of an extended value, byte-order neutral.
struct extended_raw {
  bool negative;
  std::uint16_t exponent;    // biased by 16383; 0x7fff for infinities and NaNs
  std::uint64_t significand; // bit 63 is the explicit integer bit
};

inline bool operator==(const extended_raw &a, const extended_raw &b) noexcept {
  return a.negative == b.negative && a.exponent == b.exponent && a.significand == b.significand;
}

// The flags, as the bits of the x87 status word.
namespace extended_flag {
inline constexpr unsigned invalid = 0x01;
inline constexpr unsigned divide_by_zero = 0x04;
inline constexpr unsigned overflow = 0x08;
inline constexpr unsigned underflow = 0x10;
inline constexpr unsigned all = invalid | divide_by_zero | overflow | underflow;
} // namespace extended_flag

// What a software trap calls: raised holds the trapped flags that the operation raised.
using extended_trap_handler = void (*)(unsigned raised);

} // namespace tavrim
