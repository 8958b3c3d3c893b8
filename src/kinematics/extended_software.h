// extended_software.h - the extended type in portable C++17 on 64-bit integers: bit for bit and
// flag for flag the x87 (the interface and its rules: extended.h).
//
// Given: extended values, built from floats, doubles, 64-bit integers or a raw view.
// Returns: the operations of extended.h; the flags as a word of the calling thread.
//
// Notes:
//  1. Beyond the common interface: set_traps(mask, handler) makes the operation that raises a
//     flag in mask call the handler (with the flags raised) before it returns, the software's
//     trap. wait() does nothing: nothing is pending in software.
//  2. The hot paths (both operands normal, a normal result) are inline here; the cold ones
//     (other operands, results outside the normal range, the general sums of products) are out
//     of line in extended.cpp. The rules they share (rounding, the sticky shift, the fields of
//     floats) are those of extended_internals.h.
//  3. No allocation; the flags and the traps are per thread, as the x87 status and control
//     words are.
//  4. The unchecked chains (software_extended::unchecked, unchecked_chains true; the x87 type has
//     none): the hot paths of the operations one after another, without a test or a call
//     between them. A chain value that says complete() is bit for bit what the operations give,
//     and they would have raised nothing on the way; one that does not means nothing, and the
//     caller does the operations themselves. The operations and the chains share each core up to
//     its rounding (add_exact, multiply_exact, quotient_by_float, exact_sum).
//
// Example: auto p = software_extended::from_float(a) * software_extended::from_float(b);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kinematics/extended_format.h"
#include "kinematics/extended_internals.h"

namespace tavrim {

class software_extended {
public:
  // A default-initialised value is indeterminate, as a double's; software_extended() is +0.
  software_extended() noexcept = default;

  static software_extended from_raw(extended_raw r) noexcept {
    return software_extended(
        static_cast<std::uint16_t>((r.negative ? 0x8000u : 0u) | (r.exponent & 0x7fffu)),
        r.significand);
  }
  void set_raw(extended_raw r) noexcept { *this = from_raw(r); }
  extended_raw raw() const noexcept {
    return {(se_ >> 15) != 0, static_cast<std::uint16_t>(se_ & 0x7fffu), m_};
  }

  static software_extended from_float(float f) noexcept;
  static software_extended from_double(double d) noexcept;
  // For two normal floats without the 128-bit product and its rounding: their product has 48
  // bits and is exact.
  static software_extended multiply_floats(float a, float b) noexcept;
  // For a normal a and a normal float b by two 64-bit integer divisions: b's significand has 24
  // bits.
  static software_extended divide_by_float(software_extended a, float b) noexcept;
  // For normal floats whose first two products lie within 2^14 of each other (2^15 for the
  // three-product sum) the sum of those two is exact; then the whole is one exact sum of the
  // products and one rounding, without the general additions.
  static software_extended sum_of_products(float a1, float b1, float a2, float b2) noexcept;
  static software_extended sum_of_products(float a1, float b1, float a2, float b2, float a3,
                                           float b3) noexcept;
  // The divisor's normalised significand and the reciprocal that turns each 128-by-64-bit
  // division into two products (a normal float only; any other goes the general way).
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
  static software_extended divide_by_float(software_extended a, const float_divisor &b) noexcept;
  static software_extended from_int64(std::int64_t i) noexcept;
  static software_extended from_uint64(std::uint64_t u) noexcept;

  float to_float() const noexcept {
    if (!narrow_in_range<23, 127>())
      return cold::to_float(*this);
    const std::uint32_t bits = extended_internals::narrow_normal<std::uint32_t, 23, 127>(
        static_cast<std::uint32_t>(se_ >> 15), static_cast<std::int32_t>(se_ & 0x7fffu) - 16383,
        m_);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  double to_double() const noexcept {
    if (!narrow_in_range<52, 1023>())
      return cold::to_double(*this);
    const std::uint64_t bits = extended_internals::narrow_normal<std::uint64_t, 52, 1023>(
        static_cast<std::uint32_t>(se_ >> 15), static_cast<std::int32_t>(se_ & 0x7fffu) - 16383,
        m_);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  std::int64_t to_int64() const noexcept;
  // Nothing to pin in software: the narrowing, stored.
  void store_to(float &to) const noexcept { to = to_float(); }

  friend software_extended operator+(software_extended a, software_extended b) noexcept {
    if (both_normal(a, b))
      return add_core(a.se_ >> 15, a.se_ & 0x7fff, a.m_, b.se_ >> 15, b.se_ & 0x7fff, b.m_);
    return cold::add(a, b, false);
  }
  // a + b (a - b when subtract) by the addition's earlier exact part, the reference the tests
  // hold the hot path of + and - to, bit for bit and flag for flag (the rounding and the cold
  // paths are the same).
  static software_extended add_by_reference(software_extended a, software_extended b,
                                            bool subtract) noexcept {
    if (!both_normal(a, b))
      return cold::add(a, b, subtract);
    const unrounded w =
        add_exact_reference(a.se_ >> 15, a.se_ & 0x7fff, a.m_, (b.se_ >> 15) ^ (subtract ? 1u : 0u),
                            b.se_ & 0x7fff, b.m_);
    if (w.high == 0)
      return software_extended(); // x + (-x) = +0
    return round(w.negative != 0, w.exponent, w.high, w.low);
  }
  friend software_extended operator-(software_extended a, software_extended b) noexcept {
    if (both_normal(a, b))
      return add_core(a.se_ >> 15, a.se_ & 0x7fff, a.m_, (b.se_ >> 15) ^ 1u, b.se_ & 0x7fff, b.m_);
    return cold::add(a, b, true);
  }
  friend software_extended operator*(software_extended a, software_extended b) noexcept {
    if (both_normal(a, b))
      return multiply_core((a.se_ ^ b.se_) >> 15, a.se_ & 0x7fff, a.m_, b.se_ & 0x7fff, b.m_);
    return cold::multiply(a, b);
  }
  friend software_extended operator/(software_extended a, software_extended b) noexcept {
    if (both_normal(a, b))
      return divide_core((a.se_ ^ b.se_) >> 15, a.se_ & 0x7fff, a.m_, b.se_ & 0x7fff, b.m_);
    return cold::divide(a, b);
  }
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
  // The operation that raises a flag in mask calls handler before it returns; mask 0 (the
  // default) traps nothing. Per thread, as the x87 control word.
  static void set_traps(unsigned mask, extended_trap_handler handler) noexcept;
  static void wait() noexcept {}
  // The floats are plain values to the software type: nothing to do.
  template <std::size_t N> static void reread(float (&)[N]) noexcept {}

  // The hot paths of the operations above, chained without a test or a call between them: each
  // value keeps, beside its fields, whether any step on the way to it left its operation's hot
  // path (an operand or a result that is not normal, a carry out of the rounding, a sum outside
  // its exact route). Where none did, the value is bit for bit what the operations give, and
  // they would have raised no flag on the way. Where one did, the value means nothing and the
  // caller computes it again by the operations themselves, which raise the flags and trap where
  // they arise. Only what a chain of products, quotients by a prepared float and sums needs.
  static constexpr bool unchecked_chains = true;
  class unchecked;

private:
  // The cold paths, in extended.cpp: operands that are not both normal, results outside the
  // normal range; the sums of products by the general operations in the written order, out of
  // line so that the exact route stays small enough to be inlined where it is used.
  struct cold {
    static software_extended add(software_extended a, software_extended b, bool subtract) noexcept;
    static software_extended multiply(software_extended a, software_extended b) noexcept;
    static software_extended divide(software_extended a, software_extended b) noexcept;
    static software_extended round(bool negative, std::int32_t exponent, std::uint64_t high,
                                   std::uint64_t low) noexcept;
    static software_extended widen_float(extended_internals::float_fields f) noexcept;
    static software_extended widen_double(extended_internals::double_fields d) noexcept;
    static float to_float(software_extended x) noexcept;
    static double to_double(software_extended x) noexcept;
    static software_extended sum_of_products(float a1, float b1, float a2, float b2) noexcept;
    static software_extended sum_of_products(float a1, float b1, float a2, float b2, float a3,
                                             float b3) noexcept;
  };

  software_extended(std::uint16_t se, std::uint64_t m) noexcept : m_(m), se_(se) {}

  // Builds a value from its fields as they are (no check).
  static software_extended make(bool negative, std::uint32_t exponent,
                                std::uint64_t significand) noexcept {
    return software_extended(static_cast<std::uint16_t>((negative ? 0x8000u : 0u) | exponent),
                             significand);
  }

  // Both exponents in 1..0x7ffe and both integer bits set.
  static bool both_normal(software_extended a, software_extended b) noexcept {
    const std::uint32_t ea = a.se_ & 0x7fffu, eb = b.se_ & 0x7fffu;
    return (ea - 1u < 0x7ffeu) & (eb - 1u < 0x7ffeu) & ((a.m_ & b.m_) >> 63 != 0);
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

  // An exact result before its rounding: high:low, high's bit 63 set and exponent high's; an
  // exact zero has high 0. The cores up to their rounding, shared by the operations and the
  // unchecked chains.
  struct unrounded {
    std::uint32_t negative;
    std::int32_t exponent;
    std::uint64_t high, low;
  };
  static unrounded add_exact(std::uint32_t a_negative, std::int32_t a_exponent,
                             std::uint64_t a_significand, std::uint32_t b_negative,
                             std::int32_t b_exponent, std::uint64_t b_significand) noexcept;
  static unrounded add_exact_reference(std::uint32_t a_negative, std::int32_t a_exponent,
                                       std::uint64_t a_significand, std::uint32_t b_negative,
                                       std::int32_t b_exponent,
                                       std::uint64_t b_significand) noexcept;
  static unrounded multiply_exact(std::uint32_t negative, std::int32_t a_exponent,
                                  std::uint64_t a_significand, std::int32_t b_exponent,
                                  std::uint64_t b_significand) noexcept;
  // a over a normal float divisor, prepared or not, a's significand with its integer bit set.
  static unrounded quotient_by_float(std::uint32_t a_negative, std::int32_t a_exponent,
                                     std::uint64_t a_significand, const float_divisor &b) noexcept;
  static unrounded quotient_by_float(std::uint32_t a_negative, std::int32_t a_exponent,
                                     std::uint64_t a_significand, float b) noexcept;
  // The exact routes of the sums of products (their conditions: the declarations above); false
  // where the route does not apply.
  static bool exact_sum(float a1, float b1, float a2, float b2, unrounded &w) noexcept;
  // Narrow: the one-word route alone, as the unchecked chains take it.
  template <bool Narrow = false>
  static bool exact_sum(float a1, float b1, float a2, float b2, float a3, float b3,
                        unrounded &w) noexcept;

  // The one round-and-pack: high:low (high's bit 63 set; exponent is high's) to 64 bits,
  // nearest even; the cold path takes a carry out of the significand, overflow and tiny results.
  static software_extended round(bool negative, std::int32_t exponent, std::uint64_t high,
                                 std::uint64_t low) noexcept {
    const std::uint64_t rounded = high + extended_internals::round_increment(high, low);
    if (static_cast<std::uint32_t>(exponent - 1) < 0x7ffeu && rounded != 0)
      return make(negative, static_cast<std::uint32_t>(exponent), rounded);
    return cold::round(negative, exponent, high, low);
  }

  // A normal value whose narrowing is a normal of the narrower format below its largest binade,
  // so that neither overflow nor underflow can arise (narrow_normal's range); false for every
  // other value (the cold path does them).
  template <int Fraction, int Bias> bool narrow_in_range() const noexcept {
    return narrow_in_range<Fraction, Bias>(se_ & 0x7fffu, m_);
  }
  template <int Fraction, int Bias>
  static bool narrow_in_range(std::uint32_t exponent, std::uint64_t significand) noexcept {
    constexpr std::uint32_t lowest = 16383 - (Bias - 1);
    return (exponent - lowest < static_cast<std::uint32_t>(2 * Bias - 1)) &
           ((significand >> 63) != 0);
  }

  enum class ordering { less, equal, greater, unordered };
  static ordering compare(software_extended a, software_extended b, bool signalling) noexcept;

  std::uint64_t m_;
  std::uint16_t se_;
};

class software_extended::unchecked {
public:
  static unchecked of(software_extended x) noexcept {
    const std::uint32_t e = x.se_ & 0x7fffu;
    return unchecked(x.m_, static_cast<std::int32_t>(e), static_cast<std::uint32_t>(x.se_ >> 15),
                     static_cast<std::uint32_t>(!((e - 1u < 0x7ffeu) & ((x.m_ >> 63) != 0))));
  }
  static unchecked from_float(float f) noexcept;
  static unchecked from_double(double d) noexcept {
    const extended_internals::double_fields x = extended_internals::fields_of(d);
    return unchecked((x.bits << 11) | extended_internals::integer_bit,
                     static_cast<std::int32_t>(x.exponent()) - 1023 + 16383, x.sign(),
                     static_cast<std::uint32_t>(!x.normal()));
  }
  static unchecked multiply_floats(float a, float b) noexcept;
  static unchecked sum_of_products(float a1, float b1, float a2, float b2) noexcept;
  static unchecked sum_of_products(float a1, float b1, float a2, float b2, float a3,
                                   float b3) noexcept;
  static unchecked divide_by_float(unchecked a, const float_divisor &b) noexcept;
  static unchecked divide_by_float(unchecked a, float b) noexcept {
    return rounded(quotient_by_float(a.negative_, a.exponent_, a.significand_, b),
                   a.off_ | static_cast<std::uint32_t>(!extended_internals::fields_of(b).normal()));
  }
  __attribute__((always_inline)) friend unchecked operator*(unchecked a, unchecked b) noexcept {
    return product(a, b);
  }
  __attribute__((always_inline)) friend unchecked operator+(unchecked a, unchecked b) noexcept {
    return sum(a, b);
  }
  friend unchecked operator-(unchecked a) noexcept {
    return unchecked(a.significand_, a.exponent_, a.negative_ ^ 1u, a.off_);
  }
  // to_float() stored into to where the narrowing keeps to its hot path; nonzero where it (or a
  // step before it) does not, and then to means nothing.
  std::uint32_t narrow_to(float &to) const noexcept {
    const std::uint32_t in_range =
        narrow_in_range<23, 127>(static_cast<std::uint32_t>(exponent_), significand_);
    const std::uint32_t bits = extended_internals::narrow_normal<std::uint32_t, 23, 127>(
        negative_, exponent_ - 16383, significand_);
    std::memcpy(&to, &bits, sizeof to);
    return off_ | (in_range ^ 1u);
  }
  // The same for to_double().
  std::uint32_t narrow_to(double &to) const noexcept {
    const std::uint32_t in_range =
        narrow_in_range<52, 1023>(static_cast<std::uint32_t>(exponent_), significand_);
    const std::uint64_t bits = extended_internals::narrow_normal<std::uint64_t, 52, 1023>(
        negative_, exponent_ - 16383, significand_);
    std::memcpy(&to, &bits, sizeof to);
    return off_ | (in_range ^ 1u);
  }
  // Whether every step kept to its hot path; the value, which means something only then.
  bool complete() const noexcept { return off_ == 0; }
  software_extended value() const noexcept {
    return make(negative_ != 0, static_cast<std::uint32_t>(exponent_), significand_);
  }

private:
  unchecked(std::uint64_t significand, std::int32_t exponent, std::uint32_t negative,
            std::uint32_t off) noexcept
      : significand_(significand), exponent_(exponent), negative_(negative), off_(off) {}
  // round() without its cold path: what that path would take (a result outside the normal
  // range, a carry out of the significand, an exact zero) only marks the value. The range
  // tested is the window of biased exponents 0x2000 to 0x5fff, well inside the normal range
  // (1 to 0x7ffe) and far beyond anything a run's floats make (their products and quotients
  // stay within 2^+-600): one subtraction and one shift, and a result outside the window,
  // normal or not, goes the operations' way.
  __attribute__((always_inline)) static unchecked rounded(const unrounded &w,
                                                          std::uint32_t off) noexcept {
    const std::uint64_t r = w.high + extended_internals::round_increment(w.high, w.low);
    const std::uint32_t out = (static_cast<std::uint32_t>(w.exponent - 0x2000) >> 14) |
                              static_cast<std::uint32_t>(r == 0);
    return unchecked(r, w.exponent, w.negative, off | out);
  }
  __attribute__((always_inline)) static unchecked product(unchecked a, unchecked b) noexcept {
    return rounded(multiply_exact(a.negative_ ^ b.negative_, a.exponent_, a.significand_,
                                  b.exponent_, b.significand_),
                   a.off_ | b.off_);
  }
  __attribute__((always_inline)) static unchecked sum(unchecked a, unchecked b) noexcept {
    return rounded(add_exact(a.negative_, a.exponent_, a.significand_, b.negative_, b.exponent_,
                             b.significand_),
                   a.off_ | b.off_);
  }

  std::uint64_t significand_;
  std::int32_t exponent_; // biased
  std::uint32_t negative_;
  std::uint32_t off_; // nonzero once a step has left its hot path
};

__attribute__((always_inline)) inline software_extended::unrounded
software_extended::add_exact(std::uint32_t a_negative, std::int32_t a_exponent,
                             std::uint64_t a_significand, std::uint32_t b_negative,
                             std::int32_t b_exponent, std::uint64_t b_significand) noexcept {
  using extended_internals::u128;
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
  // Up to 63 places nothing falls off: one left shift puts it there. From 128 places on all of
  // it is the sticky bit, as shift_right_jam has it; the three cases side by side, because the
  // compiler lays out the chains of general additions without stack spills only so (the
  // component benchmark: 10 % slower with the test left to shift_right_jam alone).
  const u128 a = static_cast<u128>(a_significand) << 63;
  const std::uint32_t d = static_cast<std::uint32_t>(a_exponent - b_exponent);
  u128 b;
  // The 128-bit shifts written out in their halves, the counts known to lie below 64: no test
  // of the count's bit 6 and no selects on it.
  if (d < 64)
    b = (static_cast<u128>(b_significand >> 1 >> d) << 64) | (b_significand << (63 - d));
  else if (d < 128)
    b = extended_internals::shift_right_jam(static_cast<u128>(b_significand) << 63, d);
  else
    b = 1;
  // a + b or a - b without a branch: b negated (two's complement) under a mask.
  const u128 differ = -static_cast<u128>(a_negative != b_negative);
  const u128 s = a + ((b ^ differ) - differ);
  const std::uint64_t s_high = static_cast<std::uint64_t>(s >> 64),
                      s_low = static_cast<std::uint64_t>(s);
  // Nearly always the high half keeps a bit (less than 64 bits cancel): a predictable branch.
  if (s_high != 0) {
    const int lz = __builtin_clzll(s_high);
    return {a_negative, a_exponent + 1 - lz, (s_high << lz) | (s_low >> 1 >> (63 - lz)),
            s_low << lz};
  }
  if (s_low == 0)
    return {0, 0, 0, 0};
  const int lz = __builtin_clzll(s_low);
  return {a_negative, a_exponent - 63 - lz, s_low << lz, 0};
}

// The addition's exact part as it was before its halves were written out: the reference the
// tests hold add_exact to.
inline software_extended::unrounded software_extended::add_exact_reference(
    std::uint32_t a_negative, std::int32_t a_exponent, std::uint64_t a_significand,
    std::uint32_t b_negative, std::int32_t b_exponent, std::uint64_t b_significand) noexcept {
  using extended_internals::u128;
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
  // Up to 63 places nothing falls off: one left shift puts it there. From 128 places on all of
  // it is the sticky bit, as shift_right_jam has it; the three cases side by side, because the
  // compiler lays out the chains of general additions without stack spills only so (the
  // component benchmark: 10 % slower with the test left to shift_right_jam alone).
  const u128 a = static_cast<u128>(a_significand) << 63;
  const std::uint32_t d = static_cast<std::uint32_t>(a_exponent - b_exponent);
  u128 b;
  if (d < 64)
    b = static_cast<u128>(b_significand) << (63 - d);
  else if (d < 128)
    b = extended_internals::shift_right_jam(static_cast<u128>(b_significand) << 63, d);
  else
    b = 1;
  // a + b or a - b without a branch: b negated (two's complement) under a mask.
  const u128 differ = -static_cast<u128>(a_negative != b_negative);
  u128 s = a + ((b ^ differ) - differ);
  if (s == 0)
    return {0, 0, 0, 0};
  const std::uint64_t s_high = static_cast<std::uint64_t>(s >> 64);
  const int lz =
      s_high != 0 ? __builtin_clzll(s_high) : 64 + __builtin_clzll(static_cast<std::uint64_t>(s));
  s <<= lz;
  return {a_negative, a_exponent + 1 - lz, static_cast<std::uint64_t>(s >> 64),
          static_cast<std::uint64_t>(s)};
}

inline software_extended
software_extended::add_core(std::uint32_t a_negative, std::int32_t a_exponent,
                            std::uint64_t a_significand, std::uint32_t b_negative,
                            std::int32_t b_exponent, std::uint64_t b_significand) noexcept {
  const unrounded w =
      add_exact(a_negative, a_exponent, a_significand, b_negative, b_exponent, b_significand);
  if (w.high == 0)
    return software_extended(); // x + (-x) = +0 when rounding to nearest
  return round(w.negative != 0, w.exponent, w.high, w.low);
}

__attribute__((always_inline)) inline software_extended::unrounded
software_extended::multiply_exact(std::uint32_t negative, std::int32_t a_exponent,
                                  std::uint64_t a_significand, std::int32_t b_exponent,
                                  std::uint64_t b_significand) noexcept {
  // The product lies in [2^126, 2^128): one step of normalisation at most, without a branch.
  // Products of floats (or of a float and a double) leave the low half zero: no rounding.
  const extended_internals::wide_product p =
      extended_internals::multiply_words(a_significand, b_significand);
  std::uint64_t high = p.high;
  std::uint64_t low = p.low;
  const std::uint64_t shift = (high >> 63) ^ 1u;
  high = (high << shift) | ((low >> 63) & shift);
  low <<= shift;
  return {negative, a_exponent + b_exponent - 16382 - static_cast<std::int32_t>(shift), high, low};
}

inline software_extended software_extended::multiply_core(std::uint32_t negative,
                                                          std::int32_t a_exponent,
                                                          std::uint64_t a_significand,
                                                          std::int32_t b_exponent,
                                                          std::uint64_t b_significand) noexcept {
  const unrounded w =
      multiply_exact(negative, a_exponent, a_significand, b_exponent, b_significand);
  return round(w.negative != 0, w.exponent, w.high, w.low);
}

inline software_extended software_extended::divide_core(std::uint32_t negative,
                                                        std::int32_t a_exponent,
                                                        std::uint64_t a_significand,
                                                        std::int32_t b_exponent,
                                                        std::uint64_t b_significand) noexcept {
  using extended_internals::i128;
  using extended_internals::u128;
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
  return round(negative != 0, a_exponent - b_exponent + 16383 - static_cast<std::int32_t>(below),
               static_cast<std::uint64_t>(q),
               extended_internals::rest_word(static_cast<std::uint64_t>(r), b_significand));
}

// Exact (fld): zeros, subnormals, infinities and NaNs go the cold way.
inline software_extended software_extended::from_double(double d) noexcept {
  const extended_internals::double_fields x = extended_internals::fields_of(d);
  if (x.normal())
    return make(x.sign() != 0, x.exponent() - 1023u + 16383u,
                (x.bits << 11) | extended_internals::integer_bit);
  return cold::widen_double(x);
}

inline software_extended software_extended::from_float(float f) noexcept {
  const extended_internals::float_fields x = extended_internals::fields_of(f);
  if (x.normal())
    return make(x.sign() != 0, x.exponent() - 127u + 16383u,
                (static_cast<std::uint64_t>(x.bits) << 40) | extended_internals::integer_bit);
  return cold::widen_float(x);
}

inline software_extended software_extended::multiply_floats(float a, float b) noexcept {
  const extended_internals::float_fields x = extended_internals::fields_of(a),
                                         y = extended_internals::fields_of(b);
  if (extended_internals::both_normal(x, y)) {
    const std::uint64_t p =
        static_cast<std::uint64_t>(x.significand()) * y.significand(); // in [2^46, 2^48)
    const std::uint32_t top = static_cast<std::uint32_t>(p >> 47);
    return make(extended_internals::sign_of_product(x, y) != 0,
                x.exponent() + y.exponent() - 254u + top + 16383u, p << (16u + (top ^ 1u)));
  }
  return from_float(a) * from_float(b);
}

__attribute__((always_inline)) inline software_extended::unrounded
software_extended::quotient_by_float(std::uint32_t a_negative, std::int32_t a_exponent,
                                     std::uint64_t a_significand, float b) noexcept {
  // a_significand / B lies in (2^39, 2^41); s more bits of the quotient make it 64 bits long.
  // The first remainder is below B < 2^24, so r1 2^s fits in 64 bits.
  const extended_internals::float_fields y = extended_internals::fields_of(b);
  const std::uint64_t B = y.significand();
  const std::uint64_t q1 = a_significand / B, r1 = a_significand % B;
  const std::uint32_t s = 24u - static_cast<std::uint32_t>(q1 >> 40);
  const std::uint64_t n2 = r1 << s;
  const std::uint64_t q = (q1 << s) | (n2 / B), rest = n2 % B;
  return {a_negative ^ y.sign(), a_exponent - static_cast<std::int32_t>(s + y.exponent()) + 150, q,
          extended_internals::rest_word(rest, B)};
}

inline software_extended software_extended::divide_by_float(software_extended a, float b) noexcept {
  const extended_internals::float_fields y = extended_internals::fields_of(b);
  const std::uint32_t ea = a.se_ & 0x7fffu;
  if ((ea - 1u < 0x7ffeu) & y.normal() & ((a.m_ >> 63) != 0)) {
    const unrounded w = quotient_by_float(static_cast<std::uint32_t>(a.se_ >> 15),
                                          static_cast<std::int32_t>(ea), a.m_, b);
    return round(w.negative != 0, w.exponent, w.high, w.low);
  }
  return a / from_float(b);
}

__attribute__((always_inline)) inline bool
software_extended::exact_sum(float a1, float b1, float a2, float b2, unrounded &w) noexcept {
  extended_internals::float_product p, q;
  const bool p_normal = extended_internals::product_of(a1, b1, p);
  const bool q_normal = extended_internals::product_of(a2, b2, q);
  const bool normal = p_normal & q_normal;
  const std::int32_t d = p.power - q.power;
  // Within 2^14 the larger power's product moved up to the smaller's takes at most 62 bits, the
  // sum at most 63 with the sign; from 2^15 on the sum could leave the 64-bit integer.
  if (!(normal & (static_cast<std::uint32_t>(d + 14) <= 28u)))
    return false;
  const bool p_higher = d > 0;
  const std::int64_t high = p_higher ? p.value : q.value, low = p_higher ? q.value : p.value;
  const std::int32_t shift = p_higher ? d : -d;
  const std::int64_t sum =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(high) << shift) + low;
  if (sum == 0) {
    w = {0, 0, 0, 0};
    return true;
  }
  const std::uint64_t magnitude =
      sum < 0 ? 0 - static_cast<std::uint64_t>(sum) : static_cast<std::uint64_t>(sum);
  const int lz = __builtin_clzll(magnitude);
  // The last bit of the product of two significands is 2^(power - 254 - 46) of 2^16383. The sum
  // is exact: nothing below the 64 bits.
  const std::int32_t top = (p_higher ? q.power : p.power) - 254 - 46 + 63 - lz + 16383;
  w = {static_cast<std::uint32_t>(sum < 0), top, magnitude << lz, 0};
  return true;
}

inline software_extended software_extended::sum_of_products(float a1, float b1, float a2,
                                                            float b2) noexcept {
  unrounded w;
  if (exact_sum(a1, b1, a2, b2, w)) {
    if (w.high == 0)
      return software_extended(); // x + (-x) = +0
    return make(w.negative != 0, static_cast<std::uint32_t>(w.exponent), w.high);
  }
  return cold::sum_of_products(a1, b1, a2, b2);
}

template <bool Narrow>
__attribute__((always_inline)) inline bool
software_extended::exact_sum(float a1, float b1, float a2, float b2, float a3, float b3,
                             unrounded &w) noexcept {
  using extended_internals::i128;
  using extended_internals::u128;
  extended_internals::float_product p, q, r;
  const bool p_normal = extended_internals::product_of(a1, b1, p);
  const bool q_normal = extended_internals::product_of(a2, b2, q);
  const bool r_normal = extended_internals::product_of(a3, b3, r);
  const bool normal = p_normal & q_normal & r_normal;
  const std::int32_t lowest = p.power < q.power ? (p.power < r.power ? p.power : r.power)
                                                : (q.power < r.power ? q.power : r.power);
  const std::uint32_t dp = static_cast<std::uint32_t>(p.power - lowest),
                      dq = static_cast<std::uint32_t>(q.power - lowest),
                      dr = static_cast<std::uint32_t>(r.power - lowest);
  // Within 2^13 of each other (as a run's products nearly always are) each moved up takes at
  // most 61 bits and the sum at most 63 with the sign: one 64-bit sum, exact in the 64 bits of
  // the result.
  if (normal & (dp <= 13u) & (dq <= 13u) & (dr <= 13u)) {
    const std::int64_t sum = static_cast<std::int64_t>((static_cast<std::uint64_t>(p.value) << dp) +
                                                       (static_cast<std::uint64_t>(q.value) << dq) +
                                                       (static_cast<std::uint64_t>(r.value) << dr));
    if (sum == 0) {
      w = {0, 0, 0, 0};
      return true;
    }
    const std::uint64_t magnitude =
        sum < 0 ? 0 - static_cast<std::uint64_t>(sum) : static_cast<std::uint64_t>(sum);
    const int lz = __builtin_clzll(magnitude);
    w = {static_cast<std::uint32_t>(sum < 0), lowest - 254 - 46 + 63 - lz + 16383, magnitude << lz,
         0};
    return true;
  }
  if (Narrow)
    return false;
  const std::int32_t d = p.power - q.power;
  // The first sum exact, and the three products within 2^76 of each other: the exact sum of
  // the three, up to 126 bits and a sign, fits in 128.
  if (!(normal & (static_cast<std::uint32_t>(d + 15) <= 30u) & (dp <= 76u) & (dq <= 76u) &
        (dr <= 76u)))
    return false;
  // Moved up as two's complement words: no shift of a negative value.
  const i128 sum = static_cast<i128>((static_cast<u128>(static_cast<i128>(p.value)) << dp) +
                                     (static_cast<u128>(static_cast<i128>(q.value)) << dq) +
                                     (static_cast<u128>(static_cast<i128>(r.value)) << dr));
  if (sum == 0) {
    w = {0, 0, 0, 0};
    return true;
  }
  u128 magnitude = sum < 0 ? 0 - static_cast<u128>(sum) : static_cast<u128>(sum);
  const std::uint64_t magnitude_high = static_cast<std::uint64_t>(magnitude >> 64);
  const int lz = magnitude_high != 0 ? __builtin_clzll(magnitude_high)
                                     : 64 + __builtin_clzll(static_cast<std::uint64_t>(magnitude));
  magnitude <<= lz;
  w = {static_cast<std::uint32_t>(sum < 0), lowest - 254 - 46 + 127 - lz + 16383,
       static_cast<std::uint64_t>(magnitude >> 64), static_cast<std::uint64_t>(magnitude)};
  return true;
}

inline software_extended software_extended::sum_of_products(float a1, float b1, float a2, float b2,
                                                            float a3, float b3) noexcept {
  unrounded w;
  if (exact_sum(a1, b1, a2, b2, a3, b3, w)) {
    if (w.high == 0)
      return software_extended(); // x + (-x) = +0
    return round(w.negative != 0, w.exponent, w.high, w.low);
  }
  return cold::sum_of_products(a1, b1, a2, b2, a3, b3);
}

inline software_extended::float_divisor::float_divisor(float b) noexcept : value_(b) {
  const extended_internals::float_fields y = extended_internals::fields_of(b);
  const std::uint64_t B = y.significand();
  exponent_ = y.normal() ? y.exponent() : 0u;
  d_ = B << 40;
  // floor((2^128 - 1) / (B 2^40)) = floor((2^88 - 1) / B), in (2^64, 2^65): its low 64 bits,
  // 32 at a time below the leading 1 (2^24 - 1 over B), without a 128-bit division.
  const std::uint64_t n1 = ((0xffffffu - B) << 32) | 0xffffffffu;
  const std::uint64_t n2 = ((n1 % B) << 32) | 0xffffffffu;
  inverse_ = ((n1 / B) << 32) | (n2 / B);
}

__attribute__((always_inline)) inline software_extended::unrounded
software_extended::quotient_by_float(std::uint32_t a_negative, std::int32_t a_exponent,
                                     std::uint64_t a_significand, const float_divisor &b) noexcept {
  using extended_internals::u128;
  // n = a_significand 2^(63 + below) = n1 2^64 + n0 over d = d_, n1 below d, so that the quotient
  // lies in [2^63, 2^64); the division by the reciprocal V = 2^64 + inverse_ =
  // floor((2^128 - 1) / d) of Moller and Granlund (2011): the estimate q1 + 1 from the high
  // word of P = V n1 + n0, one too high at most.
  //
  // Why the estimate is never one too low, so that their final correction (rest >= d) is left
  // out: with V d = 2^128 - 1 - e, 0 <= e < d, 2^64 n / d - P = (n1 (1 + e) + n0 (2^64 - d)) / d.
  // A quotient of q1 + 2 needs that above 2^64, so n1 (1 + e) + n0 (2^64 - d) > 2^64 d. Here
  // either n0 = 0 and n1 < d, and the left side is below d^2; or n1 < 2^63 and n0 is 0 or
  // 2^63, and it is below 2^63 d + 2^63 2^63 <= 2^64 d (d >= 2^63). Neither reaches 2^64 d.
  const std::uint64_t d = b.d_;
  const std::uint32_t below = a_significand < d ? 1u : 0u;
  const std::uint64_t n1 = a_significand >> (1u - below);
  const std::uint64_t n0 = (a_significand << 63) & (static_cast<std::uint64_t>(below) - 1u);
  u128 e = static_cast<u128>(b.inverse_) * n1;
  e += (static_cast<u128>(n1) << 64) | n0;
  std::uint64_t q = static_cast<std::uint64_t>(e >> 64) + 1u;
  std::uint64_t rest = n0 - q * d;
  const bool high = rest > static_cast<std::uint64_t>(e);
  q -= static_cast<std::uint64_t>(high);
  rest += high ? d : 0u;
  const extended_internals::float_fields y = extended_internals::fields_of(b.value_);
  return {a_negative ^ y.sign(), a_exponent - static_cast<std::int32_t>(b.exponent_ + below) + 127,
          q, extended_internals::rest_word_even(rest, d)};
}

inline software_extended software_extended::divide_by_float(software_extended a,
                                                            const float_divisor &b) noexcept {
  const std::uint32_t ea = a.se_ & 0x7fffu;
  if ((ea - 1u < 0x7ffeu) & (b.exponent_ != 0) & ((a.m_ >> 63) != 0)) {
    const unrounded w = quotient_by_float(static_cast<std::uint32_t>(a.se_ >> 15),
                                          static_cast<std::int32_t>(ea), a.m_, b);
    return round(w.negative != 0, w.exponent, w.high, w.low);
  }
  return a / from_float(b.value_);
}

__attribute__((always_inline)) inline software_extended::unchecked
software_extended::unchecked::from_float(float f) noexcept {
  const extended_internals::float_fields x = extended_internals::fields_of(f);
  return unchecked((static_cast<std::uint64_t>(x.bits) << 40) | extended_internals::integer_bit,
                   static_cast<std::int32_t>(x.exponent()) - 127 + 16383, x.sign(),
                   static_cast<std::uint32_t>(!x.normal()));
}

__attribute__((always_inline)) inline software_extended::unchecked
software_extended::unchecked::multiply_floats(float a, float b) noexcept {
  const extended_internals::float_fields x = extended_internals::fields_of(a),
                                         y = extended_internals::fields_of(b);
  const std::uint64_t p =
      static_cast<std::uint64_t>(x.significand()) * y.significand(); // in [2^46, 2^48)
  const std::uint32_t top = static_cast<std::uint32_t>(p >> 47);
  return unchecked(p << (16u + (top ^ 1u)),
                   static_cast<std::int32_t>(x.exponent() + y.exponent() + top) - 254 + 16383,
                   extended_internals::sign_of_product(x, y),
                   static_cast<std::uint32_t>(!extended_internals::both_normal(x, y)));
}

__attribute__((always_inline)) inline software_extended::unchecked
software_extended::unchecked::sum_of_products(float a1, float b1, float a2, float b2) noexcept {
  unrounded w;
  if (!exact_sum(a1, b1, a2, b2, w) || w.high == 0)
    return unchecked(extended_internals::integer_bit, 16383, 0, 1);
  return unchecked(w.high, w.exponent, w.negative, 0);
}

__attribute__((always_inline)) inline software_extended::unchecked
software_extended::unchecked::sum_of_products(float a1, float b1, float a2, float b2, float a3,
                                              float b3) noexcept {
  unrounded w;
  // The one-word route is exact in the 64 bits: nothing to round.
  if (!exact_sum<true>(a1, b1, a2, b2, a3, b3, w) || w.high == 0)
    return unchecked(extended_internals::integer_bit, 16383, 0, 1);
  return unchecked(w.high, w.exponent, w.negative, 0);
}

__attribute__((always_inline)) inline software_extended::unchecked
software_extended::unchecked::divide_by_float(unchecked a, const float_divisor &b) noexcept {
  return rounded(quotient_by_float(a.negative_, a.exponent_, a.significand_, b),
                 a.off_ | static_cast<std::uint32_t>(b.exponent_ == 0));
}

} // namespace tavrim
