// extended.h - the extended format (sign, 15-bit biased exponent, 64-bit significand with an
// explicit integer bit) as a type of the project's own, with the x87's arithmetic and flags.
//
// Given: extended values, built from floats, doubles, 64-bit integers or a raw view.
// Returns: sums, differences, products and quotients rounded to nearest, ties to even, at 64
// bits; floats, doubles and 64-bit integers rounded the same way; the sticky flags of invalid
// operation, division by zero, overflow and underflow.
//
// Two implementations with one interface:
//   x87_extended       long double on the x87 (x86-64 only): what the hardware does.
//   software_extended  portable C++17 on 64-bit integers, bit for bit and flag for flag the x87.
// `extended` is the one the build chose (TAVRIM_EXTENDED_X87 or TAVRIM_EXTENDED_SOFTWARE);
// software_extended exists in every build.
//
// Notes:
//  1. The x87's rules are kept: two NaNs give the quiet one, else the larger significand, on a
//     tie the positive one; a NaN operand comes out quieted, with its sign, also as the b of
//     a - b; a signalling NaN operand raises invalid; an invalid operation gives the negative
//     default NaN (0xffff c000000000000000); x + (-x) is +0. Subnormals (exponent 0) are used at
//     their value, and so are pseudo-denormals (exponent 0, integer bit set). Unnormals,
//     pseudo-NaNs and pseudo-infinities (a clear integer bit with a nonzero exponent) are
//     unsupported operands, as on the x87: invalid, and the default NaN.
//  2. Flags: test_flags(mask) gives the raised flags among mask, clear_flags() lowers all of
//     them. On x87_extended they are the x87 status word (fnstsw, fnclex), so they are raised
//     only where the control word masks the exception; unmasked, the x87 traps at the next x87
//     instruction or at wait(). On software_extended they are a word of the calling thread;
//     set_traps(mask, handler) makes the operation that raises a flag in mask call the handler
//     (with the flags raised) before it returns, the software's trap.
//  3. Underflow is raised as the x87 raises it with the exception masked: a tiny result that is
//     inexact. Inexact and the x87's denormal-operand flag are not kept.
//  4. Only rounding to nearest at 64-bit precision is modelled: the control word's rounding and
//     precision fields are never changed by the run.
//  5. Relational comparisons (<, <=, >, >=) raise invalid on any NaN; == and != only on a
//     signalling one (fcomi and fucomi).
//  6. Each operation is one function call: the caller writes one operation per statement, so
//     that the order of the operations, and so which one raises a flag first, is the code's.
//
// Example: auto p = extended::from_float(a) * extended::from_float(b); float f = p.to_float();
#pragma once

#include <cstdint>
#include <cstring>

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

class software_extended;

namespace software_detail {
__extension__ typedef unsigned __int128 u128;

// The cold paths, in extended.cpp: operands that are not both normal, results outside the
// normal range.
software_extended add_special(software_extended a, software_extended b, bool subtract) noexcept;
software_extended multiply_special(software_extended a, software_extended b) noexcept;
software_extended divide_special(software_extended a, software_extended b) noexcept;
software_extended round_special(bool negative, std::int32_t exponent, std::uint64_t high,
                                std::uint64_t low) noexcept;
software_extended widen_float_special(std::uint32_t bits) noexcept;
software_extended widen_double_special(std::uint64_t bits) noexcept;
float to_float_special(software_extended x) noexcept;
double to_double_special(software_extended x) noexcept;
// The sums of products by the general operations, in the written order: out of line, so that
// the exact route stays small enough to be inlined where it is used.
software_extended sum_of_products_general(float a1, float b1, float a2, float b2) noexcept;
software_extended sum_of_products_general(float a1, float b1, float a2, float b2, float a3,
                                          float b3) noexcept;
} // namespace software_detail

class software_extended {
public:
  software_extended() noexcept = default;

  static software_extended from_raw(extended_raw r) noexcept {
    return software_extended(
        static_cast<std::uint16_t>((r.negative ? 0x8000u : 0u) | (r.exponent & 0x7fffu)),
        r.significand);
  }
  extended_raw raw() const noexcept {
    return {(se_ >> 15) != 0, static_cast<std::uint16_t>(se_ & 0x7fffu), m_};
  }

  // Exact; a signalling NaN raises invalid and comes out quieted (fld).
  static software_extended from_float(float f) noexcept;
  static software_extended from_double(double d) noexcept;
  // from_float(a) * from_float(b), the same value and flags; for two normal floats without the
  // 128-bit product and its rounding: their product has 48 bits and is exact.
  static software_extended multiply_floats(float a, float b) noexcept;
  // a / from_float(b), the same value and flags; for a normal a and a normal float b by two
  // 64-bit integer divisions: b's significand has 24 bits.
  static software_extended divide_by_float(software_extended a, float b) noexcept;
  // multiply_floats(a1, b1) + multiply_floats(a2, b2), and that sum + multiply_floats(a3, b3):
  // the same value and flags. For normal floats whose first two products lie within 2^15 of
  // each other their sum is exact (at most 64 bits); then the whole is one exact sum of the
  // products and one rounding, without the general additions.
  static software_extended sum_of_products(float a1, float b1, float a2, float b2) noexcept;
  static software_extended sum_of_products(float a1, float b1, float a2, float b2, float a3,
                                           float b3) noexcept;
  // A float divisor prepared once for many quotients: its normalised significand and the
  // reciprocal that turns each 128-by-64-bit division into two products (a normal float only;
  // any other goes the general way).
  class float_divisor {
  public:
    explicit float_divisor(float b) noexcept;

  private:
    friend class software_extended;
    float value_;
    std::uint32_t exponent_; // the float's biased exponent; 0 when not normal
    std::uint64_t d_;        // the significand at bits 63..40
    std::uint64_t inverse_;  // floor((2^128 - 1) / d_) - 2^64
  };
  // a / from_float(b), the same value and flags, for a divisor prepared once.
  static software_extended divide_by_float(software_extended a, const float_divisor &b) noexcept;
  // Exact (fild); 0 is +0.
  static software_extended from_int64(std::int64_t i) noexcept;
  static software_extended from_uint64(std::uint64_t u) noexcept;

  // Rounded to nearest even (fst): overflow raised beyond the largest finite value, underflow
  // on an inexact tiny result, a NaN keeps its sign and the top of its payload and is quieted
  // (invalid if it was signalling).
  float to_float() const noexcept {
    std::uint32_t bits;
    if (!narrow_normal<std::uint32_t, 23, 127>(bits))
      return software_detail::to_float_special(*this);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  double to_double() const noexcept {
    std::uint64_t bits;
    if (!narrow_normal<std::uint64_t, 52, 1023>(bits))
      return software_detail::to_double_special(*this);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // Rounded to nearest even (fistp); a NaN, an infinity or a value outside the range raises
  // invalid and gives the integer indefinite, INT64_MIN.
  std::int64_t to_int64() const noexcept;

  friend software_extended operator+(software_extended a, software_extended b) noexcept {
    if (both_normal(a, b))
      return add_core(a.se_ >> 15, a.se_ & 0x7fff, a.m_, b.se_ >> 15, b.se_ & 0x7fff, b.m_);
    return software_detail::add_special(a, b, false);
  }
  friend software_extended operator-(software_extended a, software_extended b) noexcept {
    if (both_normal(a, b))
      return add_core(a.se_ >> 15, a.se_ & 0x7fff, a.m_, (b.se_ >> 15) ^ 1u, b.se_ & 0x7fff, b.m_);
    return software_detail::add_special(a, b, true);
  }
  friend software_extended operator*(software_extended a, software_extended b) noexcept {
    if (both_normal(a, b))
      return multiply_core((a.se_ ^ b.se_) >> 15, a.se_ & 0x7fff, a.m_, b.se_ & 0x7fff, b.m_);
    return software_detail::multiply_special(a, b);
  }
  friend software_extended operator/(software_extended a, software_extended b) noexcept {
    if (both_normal(a, b))
      return divide_core((a.se_ ^ b.se_) >> 15, a.se_ & 0x7fff, a.m_, b.se_ & 0x7fff, b.m_);
    return software_detail::divide_special(a, b);
  }
  // fchs and fabs: the sign alone, no flag, even for a signalling NaN.
  friend software_extended operator-(software_extended a) noexcept {
    return software_extended(static_cast<std::uint16_t>(a.se_ ^ 0x8000u), a.m_);
  }
  friend software_extended abs(software_extended a) noexcept {
    return software_extended(static_cast<std::uint16_t>(a.se_ & 0x7fffu), a.m_);
  }

  friend bool operator<(software_extended a, software_extended b) noexcept {
    return compare(a, b, true) == ordering::less;
  }
  friend bool operator>(software_extended a, software_extended b) noexcept { return b < a; }
  friend bool operator<=(software_extended a, software_extended b) noexcept {
    const ordering o = compare(a, b, true);
    return o == ordering::less || o == ordering::equal;
  }
  friend bool operator>=(software_extended a, software_extended b) noexcept { return b <= a; }
  friend bool operator==(software_extended a, software_extended b) noexcept {
    return compare(a, b, false) == ordering::equal;
  }
  friend bool operator!=(software_extended a, software_extended b) noexcept { return !(a == b); }

  static unsigned test_flags(unsigned mask) noexcept;
  static void clear_flags() noexcept;
  // Raises the flags as an operation would (the trap included).
  static void raise_flags(unsigned flags) noexcept;
  // The operation that raises a flag in mask calls handler before it returns; mask 0 (the
  // default) traps nothing. Per thread, as the x87 control word.
  static void set_traps(unsigned mask, extended_trap_handler handler) noexcept;
  // Where the x87 would deliver a pending trap: nothing is pending in software.
  static void wait() noexcept {}

  // Builds a value from its fields as they are (no check): for the cold paths.
  static software_extended make(bool negative, std::uint32_t exponent,
                                std::uint64_t significand) noexcept {
    return software_extended(static_cast<std::uint16_t>((negative ? 0x8000u : 0u) | exponent),
                             significand);
  }

  // The cores work on nonzero finite operands with the integer bit set and an exponent that
  // may lie below 1 (a subnormal normalised); the cold paths call them too.
  static software_extended add_core(std::uint32_t a_negative, std::int32_t a_exponent,
                                    std::uint64_t a_significand, std::uint32_t b_negative,
                                    std::int32_t b_exponent, std::uint64_t b_significand) noexcept;
  static software_extended multiply_core(std::uint32_t negative, std::int32_t a_exponent,
                                         std::uint64_t a_significand, std::int32_t b_exponent,
                                         std::uint64_t b_significand) noexcept;
  static software_extended divide_core(std::uint32_t negative, std::int32_t a_exponent,
                                       std::uint64_t a_significand, std::int32_t b_exponent,
                                       std::uint64_t b_significand) noexcept;

  // Rounds high:low (high's bit 63 set; exponent is high's) to 64 bits, nearest even.
  static software_extended round(bool negative, std::int32_t exponent, std::uint64_t high,
                                 std::uint64_t low) noexcept {
    const std::uint64_t up = (low >> 63) & ((low << 1) != 0 ? 1u : (high & 1u));
    const std::uint64_t rounded = high + up;
    if (static_cast<std::uint32_t>(exponent - 1) < 0x7ffeu && rounded != 0)
      return make(negative, static_cast<std::uint32_t>(exponent), rounded);
    return software_detail::round_special(negative, exponent, high, low);
  }

private:
  // The narrowing of a normal value whose rounded result is a normal of the narrower format
  // below its largest binade (so that neither overflow nor underflow can arise): round to
  // nearest even on the bits, the carry of the rounding running into the exponent field. False
  // for every other value (the cold path does them).
  template <class Bits, int Fraction, int Bias> bool narrow_normal(Bits &out) const noexcept {
    constexpr int drop = 63 - Fraction;
    const std::uint32_t e = se_ & 0x7fffu;
    constexpr std::uint32_t lowest = 16383 - (Bias - 1);
    if (e - lowest >= static_cast<std::uint32_t>(2 * Bias - 1) || (m_ >> 63) == 0)
      return false;
    const std::uint64_t kept = m_ >> drop;
    const std::uint64_t rest = m_ & ((std::uint64_t{1} << drop) - 1);
    constexpr std::uint64_t half = std::uint64_t{1} << (drop - 1);
    const std::uint64_t up =
        static_cast<std::uint64_t>(rest > half) | (static_cast<std::uint64_t>(rest == half) & kept);
    // kept holds the integer bit: it adds one to the biased exponent written below it.
    const std::uint64_t biased_less_one = e - 16383 + Bias - 1;
    const std::uint64_t sign = static_cast<std::uint64_t>(se_ >> 15) << (sizeof(Bits) * 8 - 1);
    out = static_cast<Bits>(sign | ((biased_less_one << Fraction) + kept + up));
    return true;
  }

  enum class ordering { less, equal, greater, unordered };
  static ordering compare(software_extended a, software_extended b, bool signalling) noexcept;

  software_extended(std::uint16_t se, std::uint64_t m) noexcept : m_(m), se_(se) {}

  // Both exponents in 1..0x7ffe and both integer bits set.
  static bool both_normal(software_extended a, software_extended b) noexcept {
    const std::uint32_t ea = a.se_ & 0x7fffu, eb = b.se_ & 0x7fffu;
    return (ea - 1u < 0x7ffeu) & (eb - 1u < 0x7ffeu) & ((a.m_ & b.m_) >> 63 != 0);
  }

  std::uint64_t m_ = 0;
  std::uint16_t se_ = 0;
};

inline software_extended
software_extended::add_core(std::uint32_t a_negative, std::int32_t a_exponent,
                            std::uint64_t a_significand, std::uint32_t b_negative,
                            std::int32_t b_exponent, std::uint64_t b_significand) noexcept {
  using software_detail::u128;
  // The larger magnitude first, by selects rather than a branch: which one is larger is as good
  // as random in a run's sums.
  const bool swap =
      (a_exponent < b_exponent) | ((a_exponent == b_exponent) & (a_significand < b_significand));
  {
    // Exchanged under masks: the compiler would turn plain selects back into a branch.
    const std::uint64_t m =
        (a_significand ^ b_significand) & (0 - static_cast<std::uint64_t>(swap));
    a_significand ^= m;
    b_significand ^= m;
    const std::uint32_t w = 0u - static_cast<std::uint32_t>(swap);
    const std::uint32_t e =
        (static_cast<std::uint32_t>(a_exponent) ^ static_cast<std::uint32_t>(b_exponent)) & w;
    a_exponent = static_cast<std::int32_t>(static_cast<std::uint32_t>(a_exponent) ^ e);
    b_exponent = static_cast<std::int32_t>(static_cast<std::uint32_t>(b_exponent) ^ e);
    const std::uint32_t n = (a_negative ^ b_negative) & w;
    a_negative ^= n;
    b_negative ^= n;
  }
  // Both significands at bits 126..63, so that a carry fits and 63 bits lie below for the
  // rounding; the smaller one shifted into place, what falls off kept as a sticky bit.
  // Up to 63 places nothing falls off: one left shift puts it there.
  const u128 a = static_cast<u128>(a_significand) << 63;
  const std::uint32_t d = static_cast<std::uint32_t>(a_exponent - b_exponent);
  u128 b;
  if (d < 64) {
    b = static_cast<u128>(b_significand) << (63 - d);
  } else if (d >= 128) {
    b = 1;
  } else {
    const u128 placed = static_cast<u128>(b_significand) << 63;
    const u128 shifted = placed >> d;
    b = shifted | ((shifted << d) != placed ? 1u : 0u);
  }
  // a + b or a - b without a branch: b negated (two's complement) under a mask.
  const u128 differ = -static_cast<u128>(a_negative != b_negative);
  u128 s = a + ((b ^ differ) - differ);
  if (s == 0)
    return software_extended(); // x + (-x) = +0 when rounding to nearest
  const std::uint64_t s_high = static_cast<std::uint64_t>(s >> 64);
  const int lz =
      s_high != 0 ? __builtin_clzll(s_high) : 64 + __builtin_clzll(static_cast<std::uint64_t>(s));
  s <<= lz;
  return round(a_negative != 0, a_exponent + 1 - lz, static_cast<std::uint64_t>(s >> 64),
               static_cast<std::uint64_t>(s));
}

inline software_extended software_extended::multiply_core(std::uint32_t negative,
                                                          std::int32_t a_exponent,
                                                          std::uint64_t a_significand,
                                                          std::int32_t b_exponent,
                                                          std::uint64_t b_significand) noexcept {
  using software_detail::u128;
  // The product lies in [2^126, 2^128): one step of normalisation at most, without a branch.
  // Products of floats (or of a float and a double) leave the low half zero: no rounding.
  const u128 p = static_cast<u128>(a_significand) * b_significand;
  std::uint64_t high = static_cast<std::uint64_t>(p >> 64);
  std::uint64_t low = static_cast<std::uint64_t>(p);
  const std::uint64_t shift = (high >> 63) ^ 1u;
  high = (high << shift) | ((low >> 63) & shift);
  low <<= shift;
  return round(negative != 0, a_exponent + b_exponent - 16382 - static_cast<std::int32_t>(shift),
               high, low);
}

inline software_extended software_extended::divide_core(std::uint32_t negative,
                                                        std::int32_t a_exponent,
                                                        std::uint64_t a_significand,
                                                        std::int32_t b_exponent,
                                                        std::uint64_t b_significand) noexcept {
  using software_detail::u128;
  // The quotient q = floor(n / b), n = a << (63 or 64) so that q lies in [2^63, 2^64): a
  // double estimate of it to within 2^14, the remainder of that estimate computed exactly, a
  // double estimate of the remainder's quotient to within 1, and one step of correction.
  const std::uint32_t below = a_significand < b_significand ? 1u : 0u;
  const double reciprocal =
      1.0 / static_cast<double>(static_cast<std::int64_t>(b_significand >> 1));
  const double ratio = static_cast<double>(static_cast<std::int64_t>(a_significand >> 1)) *
                       reciprocal; // a / b, within 2^-51
  const std::uint64_t estimate =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(ratio * (below ? 0x1p53 : 0x1p52)));
  const u128 n = static_cast<u128>(a_significand) << (63 + below);
  u128 q = static_cast<u128>(estimate) << 11;
  u128 r = n - ((static_cast<u128>(estimate) * b_significand) << 11); // |r| < 2^78
  __extension__ typedef __int128 i128;
  const double r_estimate =
      static_cast<double>(static_cast<std::int64_t>(static_cast<i128>(r) >> 16)) * 0x1p15 *
      reciprocal;
  const std::int64_t k = static_cast<std::int64_t>(r_estimate);
  q += static_cast<u128>(static_cast<i128>(k));
  r -= static_cast<u128>(static_cast<i128>(k) * static_cast<i128>(b_significand));
  // One step of correction, by selects: the estimate is as often one too high as one too low.
  const bool too_high = static_cast<i128>(r) < 0;
  q -= static_cast<u128>(too_high);
  r += too_high ? static_cast<u128>(b_significand) : 0;
  const bool too_low = r >= b_significand;
  q += static_cast<u128>(too_low);
  r -= too_low ? static_cast<u128>(b_significand) : 0;
  // The rest against half the divisor: bit 63 of low when it is at least half, bit 62 when it
  // is neither zero nor exactly half (the sticky part).
  const std::uint64_t rest = static_cast<std::uint64_t>(r);
  const std::uint64_t other = b_significand - rest;
  const std::uint64_t low = (static_cast<std::uint64_t>(rest >= other) << 63) |
                            (static_cast<std::uint64_t>((rest != 0) & (rest != other)) << 62);
  return round(negative != 0, a_exponent - b_exponent + 16383 - static_cast<std::int32_t>(below),
               static_cast<std::uint64_t>(q), low);
}

inline software_extended software_extended::from_double(double d) noexcept {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  const std::uint32_t e = static_cast<std::uint32_t>(u >> 52) & 0x7ffu;
  if (e - 1u < 0x7feu)
    return make((u >> 63) != 0, e - 1023u + 16383u, (u << 11) | 0x8000000000000000ull);
  return software_detail::widen_double_special(u);
}

inline software_extended software_extended::from_float(float f) noexcept {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  const std::uint32_t e = (u >> 23) & 0xffu;
  if (e - 1u < 0xfeu)
    return make((u >> 31) != 0, e - 127u + 16383u,
                (static_cast<std::uint64_t>(u) << 40) | 0x8000000000000000ull);
  return software_detail::widen_float_special(u);
}

inline software_extended software_extended::multiply_floats(float a, float b) noexcept {
  std::uint32_t ua, ub;
  std::memcpy(&ua, &a, sizeof ua);
  std::memcpy(&ub, &b, sizeof ub);
  const std::uint32_t ea = (ua >> 23) & 0xffu, eb = (ub >> 23) & 0xffu;
  if ((ea - 1u < 0xfeu) & (eb - 1u < 0xfeu)) {
    const std::uint64_t p = static_cast<std::uint64_t>((ua & 0x7fffffu) | 0x800000u) *
                            ((ub & 0x7fffffu) | 0x800000u); // in [2^46, 2^48)
    const std::uint32_t top = static_cast<std::uint32_t>(p >> 47);
    return make(((ua ^ ub) >> 31) != 0, ea + eb - 254u + top + 16383u, p << (16u + (top ^ 1u)));
  }
  return from_float(a) * from_float(b);
}

inline software_extended software_extended::divide_by_float(software_extended a, float b) noexcept {
  std::uint32_t ub;
  std::memcpy(&ub, &b, sizeof ub);
  const std::uint32_t ea = a.se_ & 0x7fffu, eb = (ub >> 23) & 0xffu;
  if ((ea - 1u < 0x7ffeu) & (eb - 1u < 0xfeu) & ((a.m_ >> 63) != 0)) {
    // a.m_ / B lies in (2^39, 2^41); s more bits of the quotient make it 64 bits long. The
    // first remainder is below B < 2^24, so r1 2^s fits in 64 bits.
    const std::uint64_t B = (ub & 0x7fffffu) | 0x800000u;
    const std::uint64_t q1 = a.m_ / B, r1 = a.m_ % B;
    const std::uint32_t s = 24u - static_cast<std::uint32_t>(q1 >> 40);
    const std::uint64_t n2 = r1 << s;
    const std::uint64_t q = (q1 << s) | (n2 / B), rest = n2 % B;
    // The rest against half of B, as divide_core's low word.
    const std::uint64_t other = B - rest;
    const std::uint64_t low = (static_cast<std::uint64_t>(rest >= other) << 63) |
                              (static_cast<std::uint64_t>((rest != 0) & (rest != other)) << 62);
    return round(((a.se_ >> 15) ^ (ub >> 31)) != 0,
                 static_cast<std::int32_t>(ea) - static_cast<std::int32_t>(s + eb) + 150, q, low);
  }
  return a / from_float(b);
}

namespace software_detail {
// A product of two normal floats as a signed integer of 48 bits (in magnitude, at least 2^46)
// and the power of two of its last bit; false when either float is not normal.
struct float_product {
  std::int64_t value;
  std::int32_t power;
};
inline bool product_of(float a, float b, float_product &p) noexcept {
  std::uint32_t ua, ub;
  std::memcpy(&ua, &a, sizeof ua);
  std::memcpy(&ub, &b, sizeof ub);
  const std::uint32_t ea = (ua >> 23) & 0xffu, eb = (ub >> 23) & 0xffu;
  const std::int64_t m = static_cast<std::int64_t>(
      static_cast<std::uint64_t>((ua & 0x7fffffu) | 0x800000u) * ((ub & 0x7fffffu) | 0x800000u));
  const std::int64_t negative = static_cast<std::int64_t>((ua ^ ub) >> 31);
  p.value = (m ^ -negative) + negative;
  p.power = static_cast<std::int32_t>(ea + eb);
  return (ea - 1u < 0xfeu) & (eb - 1u < 0xfeu);
}
} // namespace software_detail

inline software_extended software_extended::sum_of_products(float a1, float b1, float a2,
                                                            float b2) noexcept {
  software_detail::float_product p, q;
  const bool p_normal = software_detail::product_of(a1, b1, p);
  const bool q_normal = software_detail::product_of(a2, b2, q);
  const bool normal = p_normal && q_normal;
  const std::int32_t d = p.power - q.power;
  if (normal & (static_cast<std::uint32_t>(d + 14) <= 28u)) {
    // The larger power's product moved up to the smaller's: at most 63 bits with the sign.
    const bool p_higher = d > 0;
    const std::int64_t high = p_higher ? p.value : q.value, low = p_higher ? q.value : p.value;
    const std::int32_t shift = p_higher ? d : -d;
    const std::int64_t sum =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(high) << shift) + low;
    if (sum == 0)
      return software_extended(); // x + (-x) = +0
    const std::uint64_t magnitude =
        sum < 0 ? 0 - static_cast<std::uint64_t>(sum) : static_cast<std::uint64_t>(sum);
    const int lz = __builtin_clzll(magnitude);
    // The last bit of the product of two significands is 2^(power - 254 - 46) of 2^16383.
    const std::int32_t top = (p_higher ? q.power : p.power) - 254 - 46 + 63 - lz + 16383;
    return make(sum < 0, static_cast<std::uint32_t>(top), magnitude << lz);
  }
  return software_detail::sum_of_products_general(a1, b1, a2, b2);
}

inline software_extended software_extended::sum_of_products(float a1, float b1, float a2, float b2,
                                                            float a3, float b3) noexcept {
  using software_detail::u128;
  __extension__ typedef __int128 i128;
  software_detail::float_product p, q, r;
  const bool p_normal = software_detail::product_of(a1, b1, p);
  const bool q_normal = software_detail::product_of(a2, b2, q);
  const bool r_normal = software_detail::product_of(a3, b3, r);
  const bool normal = p_normal && q_normal && r_normal;
  const std::int32_t lowest = p.power < q.power ? (p.power < r.power ? p.power : r.power)
                                                : (q.power < r.power ? q.power : r.power);
  const std::uint32_t dp = static_cast<std::uint32_t>(p.power - lowest),
                      dq = static_cast<std::uint32_t>(q.power - lowest),
                      dr = static_cast<std::uint32_t>(r.power - lowest);
  const std::int32_t d = p.power - q.power;
  // The first sum exact, and the three products within 2^76 of each other: the exact sum of
  // the three, up to 126 bits and a sign, fits in 128.
  if (normal & (static_cast<std::uint32_t>(d + 15) <= 30u) & (dp <= 76u) & (dq <= 76u) &
      (dr <= 76u)) {
    // Moved up as two's complement words: no shift of a negative value.
    const i128 sum = static_cast<i128>((static_cast<u128>(static_cast<i128>(p.value)) << dp) +
                                       (static_cast<u128>(static_cast<i128>(q.value)) << dq) +
                                       (static_cast<u128>(static_cast<i128>(r.value)) << dr));
    if (sum == 0)
      return software_extended();
    u128 magnitude = sum < 0 ? 0 - static_cast<u128>(sum) : static_cast<u128>(sum);
    const std::uint64_t magnitude_high = static_cast<std::uint64_t>(magnitude >> 64);
    const int lz = magnitude_high != 0
                       ? __builtin_clzll(magnitude_high)
                       : 64 + __builtin_clzll(static_cast<std::uint64_t>(magnitude));
    magnitude <<= lz;
    return round(sum < 0, lowest - 254 - 46 + 127 - lz + 16383,
                 static_cast<std::uint64_t>(magnitude >> 64),
                 static_cast<std::uint64_t>(magnitude));
  }
  return software_detail::sum_of_products_general(a1, b1, a2, b2, a3, b3);
}

inline software_extended::float_divisor::float_divisor(float b) noexcept : value_(b) {
  std::uint32_t ub;
  std::memcpy(&ub, &b, sizeof ub);
  const std::uint32_t e = (ub >> 23) & 0xffu;
  const std::uint64_t B = (ub & 0x7fffffu) | 0x800000u;
  exponent_ = e - 1u < 0xfeu ? e : 0u;
  d_ = B << 40;
  // floor((2^128 - 1) / (B 2^40)) = floor((2^88 - 1) / B), in (2^64, 2^65): its low 64 bits,
  // 32 at a time below the leading 1 (2^24 - 1 over B), without a 128-bit division.
  const std::uint64_t n1 = ((0xffffffu - B) << 32) | 0xffffffffu;
  const std::uint64_t n2 = ((n1 % B) << 32) | 0xffffffffu;
  inverse_ = ((n1 / B) << 32) | (n2 / B);
}

inline software_extended software_extended::divide_by_float(software_extended a,
                                                            const float_divisor &b) noexcept {
  using software_detail::u128;
  const std::uint32_t ea = a.se_ & 0x7fffu;
  if ((ea - 1u < 0x7ffeu) & (b.exponent_ != 0) & ((a.m_ >> 63) != 0)) {
    // n = a.m_ 2^(63 + below) over d_, its high word below d_, so that the quotient lies in
    // [2^63, 2^64); the division by the reciprocal (Moller and Granlund, 2011): an estimate
    // from one product, at most one too high and rarely one too low.
    const std::uint64_t d = b.d_;
    const std::uint32_t below = a.m_ < d ? 1u : 0u;
    const std::uint64_t n1 = a.m_ >> (1u - below);
    const std::uint64_t n0 = (a.m_ << 63) & (static_cast<std::uint64_t>(below) - 1u);
    u128 e = static_cast<u128>(b.inverse_) * n1;
    e += (static_cast<u128>(n1) << 64) | n0;
    std::uint64_t q = static_cast<std::uint64_t>(e >> 64) + 1u;
    std::uint64_t rest = n0 - q * d;
    const bool high = rest > static_cast<std::uint64_t>(e);
    q -= static_cast<std::uint64_t>(high);
    rest += high ? d : 0u;
    if (__builtin_expect(rest >= d, 0)) {
      ++q;
      rest -= d;
    }
    // The rest against half of d, as divide_core's low word.
    const std::uint64_t other = d - rest;
    const std::uint64_t low = (static_cast<std::uint64_t>(rest >= other) << 63) |
                              (static_cast<std::uint64_t>((rest != 0) & (rest != other)) << 62);
    std::uint32_t ub;
    std::memcpy(&ub, &b.value_, sizeof ub);
    return round(((a.se_ >> 15) ^ (ub >> 31)) != 0,
                 static_cast<std::int32_t>(ea) - static_cast<std::int32_t>(b.exponent_ + below) +
                     127,
                 q, low);
  }
  return a / from_float(b.value_);
}

#if defined(__x86_64__)
// The x87 itself. Each operation is the plain long double operation, its result pinned on the
// register stack by an empty volatile asm: the compiler keeps the instruction where the code
// wrote it, in order with the other pins and with the flag and wait calls, and folds nothing
// through it; the pin costs no instruction. Conversions from float and double stay plain, so
// that the compiler takes them as the memory operand of the arithmetic (fmul m32): the invalid
// operation of a signalling NaN float or double is raised by the first operation that uses it
// at the latest.
class x87_extended {
public:
  x87_extended() noexcept = default;
  explicit x87_extended(long double v) noexcept : v_(v) {}
  long double native() const noexcept { return v_; }

  static x87_extended from_raw(extended_raw r) noexcept {
    unsigned char bytes[sizeof(long double)] = {};
    const std::uint16_t se =
        static_cast<std::uint16_t>((r.negative ? 0x8000u : 0u) | (r.exponent & 0x7fffu));
    std::memcpy(bytes, &r.significand, 8);
    std::memcpy(bytes + 8, &se, 2);
    long double v;
    std::memcpy(&v, bytes, sizeof v);
    return x87_extended(v);
  }
  extended_raw raw() const noexcept {
    unsigned char bytes[sizeof(long double)];
    std::memcpy(bytes, &v_, sizeof v_);
    extended_raw r;
    std::uint16_t se;
    std::memcpy(&r.significand, bytes, 8);
    std::memcpy(&se, bytes + 8, 2);
    r.negative = (se >> 15) != 0;
    r.exponent = static_cast<std::uint16_t>(se & 0x7fffu);
    return r;
  }

  static x87_extended from_float(float f) noexcept {
    return x87_extended(static_cast<long double>(f));
  }
  static x87_extended multiply_floats(float a, float b) noexcept {
    return from_float(a) * from_float(b);
  }
  static x87_extended divide_by_float(x87_extended a, float b) noexcept {
    return a / from_float(b);
  }
  // The products and the sums in the written order.
  static x87_extended sum_of_products(float a1, float b1, float a2, float b2) noexcept {
    const x87_extended p = multiply_floats(a1, b1);
    const x87_extended q = multiply_floats(a2, b2);
    return p + q;
  }
  static x87_extended sum_of_products(float a1, float b1, float a2, float b2, float a3,
                                      float b3) noexcept {
    const x87_extended pair = sum_of_products(a1, b1, a2, b2);
    const x87_extended r = multiply_floats(a3, b3);
    return pair + r;
  }
  // The float itself: the x87 divides by it as a memory operand (fdivs).
  using float_divisor = float;
  static x87_extended from_double(double d) noexcept {
    return x87_extended(static_cast<long double>(d));
  }
  static x87_extended from_int64(std::int64_t i) noexcept {
    return x87_extended(static_cast<long double>(i));
  }
  static x87_extended from_uint64(std::uint64_t u) noexcept {
    return x87_extended(static_cast<long double>(u));
  }

  // The store is pinned in memory, so that it (and what it raises) happens here.
  float to_float() const noexcept {
    float f = static_cast<float>(v_);
    asm volatile("" : "+m"(f));
    return f;
  }
  double to_double() const noexcept {
    double d = static_cast<double>(v_);
    asm volatile("" : "+m"(d));
    return d;
  }
  std::int64_t to_int64() const noexcept {
    long long r;
    asm volatile("fistpll %0" : "=m"(r) : "t"(v_) : "st");
    return r;
  }

  friend x87_extended operator+(x87_extended a, x87_extended b) noexcept {
    return pinned(a.v_ + b.v_);
  }
  friend x87_extended operator-(x87_extended a, x87_extended b) noexcept {
    return pinned(a.v_ - b.v_);
  }
  friend x87_extended operator*(x87_extended a, x87_extended b) noexcept {
    return pinned(a.v_ * b.v_);
  }
  friend x87_extended operator/(x87_extended a, x87_extended b) noexcept {
    return pinned(a.v_ / b.v_);
  }
  friend x87_extended operator-(x87_extended a) noexcept { return pinned(-a.v_); }
  friend x87_extended abs(x87_extended a) noexcept { return pinned(__builtin_fabsl(a.v_)); }

  friend bool operator<(x87_extended a, x87_extended b) noexcept { return settled(a.v_ < b.v_); }
  friend bool operator>(x87_extended a, x87_extended b) noexcept { return settled(a.v_ > b.v_); }
  friend bool operator<=(x87_extended a, x87_extended b) noexcept { return settled(a.v_ <= b.v_); }
  friend bool operator>=(x87_extended a, x87_extended b) noexcept { return settled(a.v_ >= b.v_); }
  friend bool operator==(x87_extended a, x87_extended b) noexcept { return settled(a.v_ == b.v_); }
  friend bool operator!=(x87_extended a, x87_extended b) noexcept { return settled(a.v_ != b.v_); }

  // The status word's flags among mask (fnstsw) and all of them cleared (fnclex).
  static unsigned test_flags(unsigned mask) noexcept {
    std::uint16_t sw;
    asm volatile("fnstsw %0" : "=m"(sw));
    return sw & mask;
  }
  static void clear_flags() noexcept { asm volatile("fnclex"); }
  // Delivers a pending unmasked exception here (fwait).
  static void wait() noexcept { asm volatile("fwait" ::: "memory"); }

private:
  // A comparison's result, so that the fcomi (and what it raises) happens here.
  static bool settled(bool r) noexcept {
    asm volatile("" : "+r"(r));
    return r;
  }
  static x87_extended pinned(long double r) noexcept {
    asm volatile("" : "+t"(r));
    return x87_extended(r);
  }

  long double v_ = 0.0L;
};
#endif

#if defined(TAVRIM_EXTENDED_X87)
using extended = x87_extended;
#elif defined(TAVRIM_EXTENDED_SOFTWARE)
using extended = software_extended;
#else
#error "TAVRIM_EXTENDED_X87 or TAVRIM_EXTENDED_SOFTWARE must be defined"
#endif

} // namespace tavrim
