// extended_internals.h - the back room of the software extended type: each rule of its
// arithmetic in one place, for the type itself and for the few that round or narrow on the bits
// (the sine and cosine, the decimal conversion).
//
// Given: unsigned words; the fields of floats and doubles.
// Returns: the fields of a float or a double; the rounding increment to nearest, ties to even;
// the right shift that keeps what falls off as a sticky bit; the rest of a division as the
// rounding word below its quotient; a significand narrowed into a float's or a double's bits.
//
// Notes:
//  1. Not part of the extended type's interface (extended.h): callers of the type never need it.
//  2. Everything is inline and without branches where the outcome is as good as random (which
//     way a value rounds): these lie on the path of every operation.
//  3. No state, no allocation.
//
// Example: std::uint64_t up = round_increment(high, low); // high:low to 64 bits
#pragma once

#include <cstdint>
#include <cstring>

namespace tavrim {
namespace extended_internals {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

// The full product of two 64-bit words, its high and low halves.
struct wide_product {
  std::uint64_t high;
  std::uint64_t low;
};

// Four 32 x 32 -> 64 products and their carries: for compilers without a 128-bit integer
// (32-bit targets, MSVC), and held against the 128-bit product where there is one.
inline wide_product multiply_words_portable(std::uint64_t a, std::uint64_t b) noexcept {
  constexpr std::uint64_t half = 0xffffffffu;
  const std::uint64_t a0 = a & half, a1 = a >> 32, b0 = b & half, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  // At most 3 (2^32 - 1): no carry is lost.
  const std::uint64_t middle = (p00 >> 32) + (p01 & half) + (p10 & half);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & half)};
}

inline wide_product multiply_words(std::uint64_t a, std::uint64_t b) noexcept {
#if defined(__SIZEOF_INT128__)
  const u128 p = static_cast<u128>(a) * b;
  return {static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
#else
  return multiply_words_portable(a, b);
#endif
}

// The explicit integer bit of an extended significand, and the quiet bit of a NaN below it.
inline constexpr std::uint64_t integer_bit = 0x8000000000000000ull;
inline constexpr std::uint64_t quiet_bit = 0x4000000000000000ull;

// A float's fields: its sign (0 or 1), its biased exponent (0 to 255), its 23 stored fraction
// bits and, for a normal float, its 24-bit significand with the integer bit.
struct float_fields {
  std::uint32_t bits;

  std::uint32_t sign() const noexcept { return bits >> 31; }
  std::uint32_t exponent() const noexcept { return (bits >> 23) & 0xffu; }
  std::uint32_t fraction() const noexcept { return bits & 0x7fffffu; }
  std::uint32_t significand() const noexcept { return fraction() | 0x800000u; }
  // Biased exponent 1 to 254: neither zero nor subnormal, infinity nor NaN.
  bool normal() const noexcept { return exponent() - 1u < 0xfeu; }
};

// Both floats normal, without a branch between the two tests.
inline bool both_normal(float_fields x, float_fields y) noexcept {
  const bool x_normal = x.normal(), y_normal = y.normal();
  return x_normal & y_normal;
}

// The sign of a product or a quotient of two floats (0 or 1).
inline std::uint32_t sign_of_product(float_fields x, float_fields y) noexcept {
  return (x.bits ^ y.bits) >> 31;
}

inline float_fields fields_of(float f) noexcept {
  float_fields x;
  std::memcpy(&x.bits, &f, sizeof x.bits);
  return x;
}

// A double's fields, as a float's: exponent 0 to 2047, 52 stored fraction bits.
struct double_fields {
  std::uint64_t bits;

  std::uint32_t sign() const noexcept { return static_cast<std::uint32_t>(bits >> 63); }
  std::uint32_t exponent() const noexcept {
    return static_cast<std::uint32_t>(bits >> 52) & 0x7ffu;
  }
  std::uint64_t fraction() const noexcept { return bits & 0xfffffffffffffull; }
  bool normal() const noexcept { return exponent() - 1u < 0x7feu; }
};

inline double_fields fields_of(double d) noexcept {
  double_fields x;
  std::memcpy(&x.bits, &d, sizeof x.bits);
  return x;
}

// A product of two normal floats as a signed integer of 48 bits (in magnitude, at least 2^46)
// and the power of two of its last bit; false when either float is not normal.
struct float_product {
  std::int64_t value;
  std::int32_t power;
};
inline bool product_of(float a, float b, float_product &p) noexcept {
  const float_fields x = fields_of(a), y = fields_of(b);
  // Each significand with its float's sign, so that one signed product has the sign of the
  // whole: a float used in several products is signed once.
  const std::int64_t x_negative = static_cast<std::int64_t>(x.sign()),
                     y_negative = static_cast<std::int64_t>(y.sign());
  const std::int64_t x_signed =
                         (static_cast<std::int64_t>(x.significand()) ^ -x_negative) + x_negative,
                     y_signed =
                         (static_cast<std::int64_t>(y.significand()) ^ -y_negative) + y_negative;
  p.value = x_signed * y_signed;
  p.power = static_cast<std::int32_t>(x.exponent() + y.exponent());
  return both_normal(x, y);
}

// Rounding to nearest, ties to even, of a value cut into kept and the bits below it, `below`
// holding those bits left-aligned (its bit 63 is the half of kept's last place): 1 when the value
// rounds up to kept + 1, that is when below lies above the half, or on it and kept is odd; else
// 0. Without a branch.
inline std::uint64_t round_increment(std::uint64_t kept, std::uint64_t below) noexcept {
  return (below >> 63) & ((below << 1) != 0 ? 1u : (kept & 1u));
}

// v >> count for a nonzero v, every 1 bit shifted out kept as a 1 in the last place (the sticky
// bit), so that a rounding after it sees whether anything was lost; from 128 places on, the
// sticky bit alone.
inline u128 shift_right_jam(u128 v, std::uint32_t count) noexcept {
  if (count >= 128)
    return 1;
  const u128 shifted = v >> count;
  return shifted | ((shifted << count) != v ? 1u : 0u);
}

// The rest of a division (below divisor) against half the divisor, as the word below the
// quotient's last bit that the rounding takes: bit 63 when the rest is at least half, bit 62 when
// it is neither zero nor exactly half (the sticky part).
inline std::uint64_t rest_word(std::uint64_t rest, std::uint64_t divisor) noexcept {
  const std::uint64_t other = divisor - rest;
  return (static_cast<std::uint64_t>(rest >= other) << 63) |
         (static_cast<std::uint64_t>((rest != 0) & (rest != other)) << 62);
}

// The same for an even divisor, in a compare, a mask and an add: the rest itself below half
// the divisor, 2^63 plus its excess over the half from the half on. Not rest_word's bits, but the
// same half (bit 63), the same part beyond it (the bits below) and zero for no rest alone, so
// that every rounding of the quotient, and a tiny one's sticky bit, comes out the same.
inline std::uint64_t rest_word_even(std::uint64_t rest, std::uint64_t divisor) noexcept {
  const std::uint64_t half = divisor >> 1;
  // Under a mask: a select here becomes a branch, as good as random.
  return rest + ((integer_bit - half) & (0u - static_cast<std::uint64_t>(rest >= half)));
}

// significand 2^(power - 63) (significand's bit 63 set) rounded to nearest, ties to even, into
// the bits of a binary format of Fraction stored fraction bits and the given Bias, with the sign
// negative (0 or 1): the carry of the rounding runs into the exponent field. Only for a result
// that is normal: power + Bias in 1 .. 2 Bias - 1, below the format's largest binade, so that a
// carry stays finite (the caller's range test sees to it).
template <class Bits, int Fraction, int Bias>
inline Bits narrow_normal(std::uint32_t negative, std::int32_t power,
                          std::uint64_t significand) noexcept {
  constexpr int drop = 63 - Fraction;
  const std::uint64_t kept = significand >> drop;
  const std::uint64_t up = round_increment(kept, significand << (64 - drop));
  // kept holds the integer bit: it adds one to the biased exponent written below it.
  const std::uint64_t biased_less_one = static_cast<std::uint32_t>(power + Bias - 1);
  const std::uint64_t sign = static_cast<std::uint64_t>(negative) << (sizeof(Bits) * 8 - 1);
  return static_cast<Bits>(sign | ((biased_less_one << Fraction) + kept + up));
}

} // namespace extended_internals
} // namespace tavrim
