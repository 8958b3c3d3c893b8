// The extended type: tables of cases for its rules, run on the software implementation and (on
// x86-64) on the x87 itself; and a differential test that feeds both the same operands, drawn
// to hit every kind of value and every boundary of the rounding, and compares every result bit
// and every flag.
#include "kinematics/extended.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "differential/differential_support.h"

namespace {

using tavrim::extended_raw;
using tavrim::software_extended;
namespace flag = tavrim::extended_flag;
using tavrim_test::bits_of;
using tavrim_test::double_from_bits;
using tavrim_test::float_from_bits;

constexpr extended_raw raw(std::uint16_t sign_exponent, std::uint64_t significand) {
  return {(sign_exponent >> 15) != 0, static_cast<std::uint16_t>(sign_exponent & 0x7fffu),
          significand};
}

std::string show(extended_raw r) {
  char t[40];
  std::snprintf(t, sizeof t, "%04x %016" PRIx64,
                static_cast<unsigned>((r.negative ? 0x8000u : 0u) | r.exponent), r.significand);
  return t;
}

std::string show_flags(unsigned f) {
  std::string s;
  if (f & flag::invalid)
    s += "I";
  if (f & flag::divide_by_zero)
    s += "Z";
  if (f & flag::overflow)
    s += "O";
  if (f & flag::underflow)
    s += "U";
  return s.empty() ? "-" : s;
}

// Values used in the tables, by their bit patterns.
constexpr std::uint64_t I = 0x8000000000000000ull; // the integer bit alone
constexpr std::uint64_t ones = 0xffffffffffffffffull;
constexpr extended_raw one = raw(0x3fff, I);
constexpr extended_raw minus_one = raw(0xbfff, I);
constexpr extended_raw two = raw(0x4000, I);
constexpr extended_raw half = raw(0x3ffe, I);
constexpr extended_raw plus_zero = raw(0x0000, 0);
constexpr extended_raw minus_zero = raw(0x8000, 0);
constexpr extended_raw plus_infinity = raw(0x7fff, I);
constexpr extended_raw minus_infinity = raw(0xffff, I);
constexpr extended_raw default_nan = raw(0xffff, 0xc000000000000000ull);
constexpr extended_raw largest = raw(0x7ffe, ones);
constexpr extended_raw smallest_normal = raw(0x0001, I);
constexpr extended_raw smallest_subnormal = raw(0x0000, 1);
constexpr extended_raw just_below_one = raw(0x3ffe, ones); // 1 - 2^-64

enum class op { add, subtract, multiply, divide };

struct binary_case {
  const char *name;
  op o;
  extended_raw a, b, result;
  unsigned flags;
};

const binary_case binary_cases[] = {
    // Signed zeros: x + (-x) is +0 when rounding to nearest, the zeros add as IEEE 754 says.
    {"x_plus_minus_x", op::add, one, minus_one, plus_zero, 0},
    {"x_minus_x", op::subtract, minus_one, minus_one, plus_zero, 0},
    {"minus_zero_plus_minus_zero", op::add, minus_zero, minus_zero, minus_zero, 0},
    {"minus_zero_minus_plus_zero", op::subtract, minus_zero, plus_zero, minus_zero, 0},
    {"plus_zero_plus_minus_zero", op::add, plus_zero, minus_zero, plus_zero, 0},
    {"zero_times_minus_one", op::multiply, plus_zero, minus_one, minus_zero, 0},
    {"minus_zero_over_minus_one", op::divide, minus_zero, minus_one, plus_zero, 0},
    // Ties: 1 + 2^-64 lies halfway between 1 and its successor; the even one is 1.
    {"tie_to_even_down", op::add, one, raw(0x3fbf, I), one, 0},
    // 1 + 2^-63 + 2^-64: halfway between an odd and an even significand, up to the even one.
    {"tie_to_even_up", op::add, raw(0x3fff, I | 1), raw(0x3fbf, I), raw(0x3fff, I | 2), 0},
    {"above_tie", op::add, one, raw(0x3fbf, I | 1), raw(0x3fff, I | 1), 0},
    // Cancellation: 1 - (1 - 2^-64) = 2^-64, exact.
    {"cancellation_exact", op::subtract, one, just_below_one, raw(0x3fbf, I), 0},
    // Invalid operations give the negative default NaN.
    {"infinity_minus_infinity", op::add, plus_infinity, minus_infinity, default_nan, flag::invalid},
    {"zero_times_infinity", op::multiply, minus_zero, plus_infinity, default_nan, flag::invalid},
    {"zero_over_zero", op::divide, plus_zero, minus_zero, default_nan, flag::invalid},
    {"infinity_over_infinity", op::divide, minus_infinity, plus_infinity, default_nan,
     flag::invalid},
    {"infinity_plus_infinity", op::add, minus_infinity, minus_infinity, minus_infinity, 0},
    {"infinity_minus_largest", op::subtract, plus_infinity, largest, plus_infinity, 0},
    // Division by zero of a finite value, a subnormal too: an infinity of the product's sign.
    {"one_over_zero", op::divide, one, plus_zero, plus_infinity, flag::divide_by_zero},
    {"subnormal_over_minus_zero", op::divide, smallest_subnormal, minus_zero, minus_infinity,
     flag::divide_by_zero},
    {"infinity_over_zero", op::divide, plus_infinity, plus_zero, plus_infinity, 0},
    {"one_over_infinity", op::divide, minus_one, plus_infinity, minus_zero, 0},
    // NaNs: a quiet one wins over a signalling one whatever the significands; the larger
    // significand wins between two of a kind; on a tie the positive one; the result is quiet.
    {"quiet_beats_signalling", op::add, raw(0x7fff, 0xbfffffffffffffffull),
     raw(0xffff, 0xc000000000000001ull), raw(0xffff, 0xc000000000000001ull), flag::invalid},
    {"larger_quiet_significand", op::multiply, raw(0xffff, 0xc000000000000002ull),
     raw(0x7fff, 0xc000000000000001ull), raw(0xffff, 0xc000000000000002ull), 0},
    {"larger_signalling_significand", op::divide, raw(0x7fff, 0x8000000000000001ull),
     raw(0xffff, 0x8000000000000005ull), raw(0xffff, 0xc000000000000005ull), flag::invalid},
    {"tie_gives_positive", op::add, raw(0xffff, 0xc000000000000007ull),
     raw(0x7fff, 0xc000000000000007ull), raw(0x7fff, 0xc000000000000007ull), 0},
    {"signalling_quieted", op::multiply, one, raw(0xffff, 0x8000000000000123ull),
     raw(0xffff, 0xc000000000000123ull), flag::invalid},
    {"nan_over_zero_no_division_fault", op::divide, raw(0x7fff, 0xc000000000000000ull), plus_zero,
     raw(0x7fff, 0xc000000000000000ull), 0},
    // a - b keeps the sign of a NaN b: the subtraction does not negate it.
    {"minus_keeps_nan_sign", op::subtract, one, raw(0x7fff, 0xc0000000000000abull),
     raw(0x7fff, 0xc0000000000000abull), 0},
    {"minus_keeps_negative_nan_sign", op::subtract, plus_infinity,
     raw(0xffff, 0xc0000000000000abull), raw(0xffff, 0xc0000000000000abull), 0},
    // Overflow: beyond the largest finite value after rounding, an infinity.
    {"largest_times_two", op::multiply, largest, two, plus_infinity, flag::overflow},
    // largest + half its ulp: a tie whose even neighbour is 2^16384.
    {"largest_plus_half_ulp", op::add, largest, raw(0x7fbe, I), plus_infinity, flag::overflow},
    {"largest_plus_below_half_ulp", op::add, largest, raw(0x7fbd, ones), largest, 0},
    {"minus_largest_over_half", op::divide, raw(0xfffe, ones), half, minus_infinity,
     flag::overflow},
    // Underflow: a tiny result raises it only when inexact.
    {"smallest_normal_halved_exact", op::multiply, smallest_normal, half, raw(0x0000, I >> 1), 0},
    {"subnormal_sum_exact", op::add, raw(0x0000, 3), raw(0x0000, 5), raw(0x0000, 8), 0},
    {"subnormals_to_normal", op::add, raw(0x0000, I - 1), raw(0x0000, 1), smallest_normal, 0},
    {"smallest_subnormal_halved", op::multiply, smallest_subnormal, half, plus_zero,
     flag::underflow},
    {"three_smallest_halved", op::divide, raw(0x0000, 3), two, raw(0x0000, 2), flag::underflow},
    // 2^-16382 (1 - 2^-64) lies halfway between the largest subnormal and the smallest normal:
    // tiny before rounding, so underflow is raised though the result is normal.
    {"tiny_before_rounding", op::multiply, smallest_normal, just_below_one, smallest_normal,
     flag::underflow},
    {"subnormal_squared", op::multiply, raw(0x0000, I >> 1), raw(0x0000, I >> 1), plus_zero,
     flag::underflow},
    // Pseudo-denormals are used at their value (that of exponent 1); the result is normal.
    {"pseudo_denormal", op::multiply, raw(0x0000, I), one, smallest_normal, 0},
    // Unnormals and pseudo-infinities are unsupported operands: invalid, the default NaN.
    {"unnormal", op::add, raw(0x3fff, 0x4000000000000000ull), one, default_nan, flag::invalid},
    {"pseudo_infinity", op::multiply, one, raw(0x7fff, 0), default_nan, flag::invalid},
    {"pseudo_nan_over_quiet", op::divide, raw(0x7fff, 0x4000000000000000ull),
     raw(0x7fff, 0xc000000000000000ull), default_nan, flag::invalid},
    // The products of floats are exact: 0.1f * 0.3f.
    {"float_product_exact", op::multiply, raw(0x3ffb, 0xcccccd0000000000ull),
     raw(0x3ffd, 0x99999a0000000000ull), raw(0x3ff9, 0xf5c2903d70a40000ull), 0},
    // 1/3: the quotient's remainder is below half; 2/3 above half.
    {"one_third", op::divide, one, raw(0x4000, 0xc000000000000000ull),
     raw(0x3ffd, 0xaaaaaaaaaaaaaaabull), 0},
    {"two_thirds", op::divide, two, raw(0x4000, 0xc000000000000000ull),
     raw(0x3ffe, 0xaaaaaaaaaaaaaaabull), 0},
    {"largest_over_smallest_subnormal", op::divide, largest, smallest_subnormal, plus_infinity,
     flag::overflow},
};

template <class T> T apply(op o, T a, T b) {
  switch (o) {
  case op::add:
    return a + b;
  case op::subtract:
    return a - b;
  case op::multiply:
    return a * b;
  case op::divide:
    return a / b;
  }
  return a;
}

template <class T> void check_binary_table() {
  for (const binary_case &c : binary_cases) {
    SCOPED_TRACE(c.name);
    T::clear_flags();
    const T r = apply(c.o, T::from_raw(c.a), T::from_raw(c.b));
    EXPECT_EQ(show(r.raw()), show(c.result));
    EXPECT_EQ(show_flags(T::test_flags(flag::all)), show_flags(c.flags));
  }
}

TEST(ExtendedSoftware, BinaryOperations) { check_binary_table<software_extended>(); }

struct narrowing_case {
  const char *name;
  extended_raw x;
  std::uint32_t to_float;
  std::uint64_t to_double;
  unsigned float_flags, double_flags;
};

const narrowing_case narrowing_cases[] = {
    {"one", one, 0x3f800000u, 0x3ff0000000000000ull, 0, 0},
    {"minus_zero", minus_zero, 0x80000000u, 0x8000000000000000ull, 0, 0},
    {"minus_infinity", minus_infinity, 0xff800000u, 0xfff0000000000000ull, 0, 0},
    // 1 + 2^-24: halfway between 1 and the next float, to the even 1; the double holds it.
    {"float_tie_down", raw(0x3fff, I | (1ull << 39)), 0x3f800000u, 0x3ff0000010000000ull, 0, 0},
    {"float_tie_up", raw(0x3fff, I | (3ull << 39)), 0x3f800002u, 0x3ff0000030000000ull, 0, 0},
    {"float_above_tie", raw(0x3fff, I | (1ull << 39) | 1), 0x3f800001u, 0x3ff0000010000000ull, 0,
     0},
    // 2^128 - 2^103 lies halfway between the largest float and 2^128: even is 2^128, overflow.
    {"float_overflow_tie", raw(0x407e, 0xffffff8000000000ull), 0x7f800000u, 0x47efffffF0000000ull,
     flag::overflow, 0},
    {"largest_float_below_tie", raw(0x407e, 0xffffff7fffffffffull), 0x7f7fffffu,
     0x47effffff0000000ull, 0, 0},
    // 2^-150: halfway between 0 and the smallest subnormal float, to 0; 2^-150 (1 + 2^-63)
    // lies above, to the smallest subnormal. Both are inexact tiny floats: underflow.
    {"float_subnormal_tie", raw(0x3f69, I), 0x00000000u, 0x3690000000000000ull, flag::underflow, 0},
    {"float_subnormal_above_tie", raw(0x3f69, I | 1), 0x00000001u, 0x3690000000000000ull,
     flag::underflow, 0},
    // 2^-126 (1 - 2^-25): tiny before rounding, but the store detects tininess after it, and
    // the result is the smallest normal float: no underflow (unlike the arithmetic).
    {"float_tiny_rounds_normal", raw(0x3f80, 0xffffff8000000000ull), 0x00800000u,
     0x380ffffff0000000ull, 0, 0},
    {"float_subnormal_exact", raw(0x3f6a, I), 0x00000001u, 0x36a0000000000000ull, 0, 0},
    {"largest_extended", largest, 0x7f800000u, 0x7ff0000000000000ull, flag::overflow,
     flag::overflow},
    {"smallest_subnormal_extended", smallest_subnormal, 0x00000000u, 0x0000000000000000ull,
     flag::underflow, flag::underflow},
    // 2^-1074 (1 + 2^-52 + 2^-63): the smallest subnormal double and a bit, to it.
    {"double_smallest_subnormal", raw(0x3bcd, I | (1ull << 11) | 1), 0x00000000u,
     0x0000000000000001ull, flag::underflow, flag::underflow},
    // NaNs keep their sign and the top of their payload; a signalling one is quieted.
    {"quiet_nan_payload", raw(0x7fff, 0xc0000123456789abull), 0x7fc00001u, 0x7ff800002468acf1ull, 0,
     0},
    {"signalling_nan", raw(0xffff, 0x8000010000000000ull), 0xffc00001u, 0xfff8000020000000ull,
     flag::invalid, flag::invalid},
    {"default_nan", default_nan, 0xffc00000u, 0xfff8000000000000ull, 0, 0},
    {"unnormal", raw(0x3fff, 1), 0xffc00000u, 0xfff8000000000000ull, flag::invalid, flag::invalid},
};

template <class T> void check_narrowing_table() {
  for (const narrowing_case &c : narrowing_cases) {
    SCOPED_TRACE(c.name);
    const T x = T::from_raw(c.x);
    T::clear_flags();
    EXPECT_EQ(tavrim_differential::hex32(bits_of(x.to_float())),
              tavrim_differential::hex32(c.to_float));
    EXPECT_EQ(show_flags(T::test_flags(flag::all)), show_flags(c.float_flags));
    T::clear_flags();
    EXPECT_EQ(bits_of(x.to_double()), c.to_double);
    EXPECT_EQ(show_flags(T::test_flags(flag::all)), show_flags(c.double_flags));
  }
}

TEST(ExtendedSoftware, Narrowing) { check_narrowing_table<software_extended>(); }

struct integer_case {
  const char *name;
  extended_raw x;
  std::int64_t result;
  unsigned flags;
};

const integer_case integer_cases[] = {
    {"two_and_a_half", raw(0x4000, 0xa000000000000000ull), 2, 0},
    {"three_and_a_half", raw(0x4000, 0xe000000000000000ull), 4, 0},
    {"minus_two_and_a_half", raw(0xc000, 0xa000000000000000ull), -2, 0},
    {"half", half, 0, 0},
    {"just_above_half", raw(0x3ffe, I | 1), 1, 0},
    {"just_below_one", just_below_one, 1, 0},
    {"minus_zero", minus_zero, 0, 0},
    {"smallest_subnormal", smallest_subnormal, 0, 0},
    // 2^63 - 1/2 needs all 64 bits; a tie whose even neighbour 2^63 is out of range.
    {"tie_to_two_to_63", raw(0x403d, ones), INT64_MIN, flag::invalid},
    {"two_to_63_minus_one", raw(0x403d, ones - 1), INT64_MAX, 0},
    {"minus_two_to_63", raw(0xc03e, I), INT64_MIN, 0},
    {"two_to_63", raw(0x403e, I), INT64_MIN, flag::invalid},
    {"minus_two_to_63_minus_one", raw(0xc03e, I | 1), INT64_MIN, flag::invalid},
    {"infinity", plus_infinity, INT64_MIN, flag::invalid},
    {"quiet_nan", raw(0x7fff, 0xc000000000000000ull), INT64_MIN, flag::invalid},
    {"largest", largest, INT64_MIN, flag::invalid},
};

template <class T> void check_integer_table() {
  for (const integer_case &c : integer_cases) {
    SCOPED_TRACE(c.name);
    const T x = T::from_raw(c.x);
    T::clear_flags();
    EXPECT_EQ(x.to_int64(), c.result);
    EXPECT_EQ(show_flags(T::test_flags(flag::all)), show_flags(c.flags));
  }
}

TEST(ExtendedSoftware, RoundToInteger) { check_integer_table<software_extended>(); }

struct widening_case {
  const char *name;
  bool is_float;
  std::uint64_t bits; // a float's pattern in the low 32 bits
  extended_raw result;
  unsigned flags;
};

const widening_case widening_cases[] = {
    {"float_one", true, 0x3f800000u, one, 0},
    {"float_minus_zero", true, 0x80000000u, minus_zero, 0},
    {"float_smallest_subnormal", true, 0x00000001u, raw(0x3f6a, I), 0},
    {"float_largest_subnormal", true, 0x007fffffu, raw(0x3f80, 0xfffffe0000000000ull), 0},
    {"float_largest", true, 0x7f7fffffu, raw(0x407e, 0xffffff0000000000ull), 0},
    {"float_infinity", true, 0xff800000u, minus_infinity, 0},
    {"float_quiet_nan", true, 0x7fc00001u, raw(0x7fff, 0xc000010000000000ull), 0},
    {"float_signalling_nan", true, 0xff800001u, raw(0xffff, 0xc000010000000000ull), flag::invalid},
    {"double_smallest_subnormal", false, 0x0000000000000001ull, raw(0x3bcd, I), 0},
    {"double_largest", false, 0x7fefffffffffffffull, raw(0x43fe, 0xfffffffffffff800ull), 0},
    {"double_signalling_nan", false, 0x7ff0000000000001ull, raw(0x7fff, 0xc000000000000800ull),
     flag::invalid},
    {"double_negative_quiet_nan", false, 0xfff8000000000000ull, default_nan, 0},
};

template <class T> void check_widening_table() {
  for (const widening_case &c : widening_cases) {
    SCOPED_TRACE(c.name);
    T::clear_flags();
    const T x = c.is_float ? T::from_float(float_from_bits(static_cast<std::uint32_t>(c.bits)))
                           : T::from_double(double_from_bits(c.bits));
    EXPECT_EQ(show(x.raw()), show(c.result));
    EXPECT_EQ(show_flags(T::test_flags(flag::all)), show_flags(c.flags));
  }
  // The 64-bit integers, exactly (fild).
  const std::int64_t signed_values[] = {0, 1, -1, INT64_MAX, INT64_MIN, 0x123456789abcdefll};
  for (std::int64_t i : signed_values) {
    const T x = T::from_int64(i);
    EXPECT_EQ(x.to_int64(), i);
  }
  EXPECT_EQ(show(T::from_int64(0).raw()), show(plus_zero));
  EXPECT_EQ(show(T::from_int64(INT64_MIN).raw()), show(raw(0xc03e, I)));
  EXPECT_EQ(show(T::from_uint64(~0ull).raw()), show(raw(0x403e, ones)));
  EXPECT_EQ(show(T::from_uint64(1).raw()), show(one));
}

TEST(ExtendedSoftware, Widening) { check_widening_table<software_extended>(); }

template <class T> void check_comparisons() {
  struct row {
    const char *name;
    extended_raw a, b;
    bool less, equal;
    unsigned less_flags, equal_flags; // relational raise on any NaN, equality on a loud one
  };
  const extended_raw qnan = raw(0x7fff, 0xc000000000000000ull);
  const extended_raw snan = raw(0x7fff, 0x8000000000000001ull);
  const row rows[] = {
      {"zeros_equal", minus_zero, plus_zero, false, true, 0, 0},
      {"minus_one_below_subnormal", minus_one, smallest_subnormal, true, false, 0, 0},
      {"subnormal_below_normal", smallest_subnormal, smallest_normal, true, false, 0, 0},
      {"largest_below_infinity", largest, plus_infinity, true, false, 0, 0},
      {"minus_infinity_below", minus_infinity, raw(0xfffe, ones), true, false, 0, 0},
      {"negatives_by_magnitude", raw(0xbfff, I | 1), minus_one, true, false, 0, 0},
      {"quiet_nan", qnan, one, false, false, flag::invalid, 0},
      {"signalling_nan", one, snan, false, false, flag::invalid, flag::invalid},
      {"unnormal", raw(0x3fff, 1), one, false, false, flag::invalid, flag::invalid},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const T a = T::from_raw(r.a), b = T::from_raw(r.b);
    T::clear_flags();
    EXPECT_EQ(a < b, r.less);
    EXPECT_EQ(show_flags(T::test_flags(flag::all)), show_flags(r.less_flags));
    T::clear_flags();
    EXPECT_EQ(a == b, r.equal);
    EXPECT_EQ(show_flags(T::test_flags(flag::all)), show_flags(r.equal_flags));
  }
}

TEST(ExtendedSoftware, Comparisons) { check_comparisons<software_extended>(); }

TEST(ExtendedSoftware, FlagsAreStickyUntilCleared) {
  software_extended::clear_flags();
  const software_extended z = software_extended::from_raw(plus_zero);
  const software_extended o = software_extended::from_raw(one);
  const software_extended q = o / z;
  const software_extended s = o + o; // raises nothing, lowers nothing
  (void)q;
  (void)s;
  EXPECT_EQ(software_extended::test_flags(flag::all), flag::divide_by_zero);
  EXPECT_EQ(software_extended::test_flags(flag::invalid), 0u);
  software_extended::clear_flags();
  EXPECT_EQ(software_extended::test_flags(flag::all), 0u);
}

// The software trap: the faulting operation calls the handler before it returns, with the
// trapped flags; flags outside the mask are raised and kept without a call.
unsigned trapped = 0;
int trap_calls = 0;
void record_trap(unsigned raised) {
  trapped |= raised;
  ++trap_calls;
}

TEST(ExtendedSoftware, TrapCallsTheHandlerAtTheFaultingOperation) {
  software_extended::clear_flags();
  software_extended::set_traps(flag::invalid | flag::overflow, record_trap);
  const software_extended big = software_extended::from_raw(largest);
  const software_extended tiny = software_extended::from_raw(smallest_subnormal);
  const software_extended u = tiny * tiny; // underflow: not trapped
  EXPECT_EQ(trap_calls, 0);
  const software_extended v = big * big;
  EXPECT_EQ(trap_calls, 1);
  EXPECT_EQ(trapped, flag::overflow);
  software_extended::set_traps(0, nullptr);
  (void)u;
  (void)v;
  EXPECT_EQ(software_extended::test_flags(flag::all), flag::underflow | flag::overflow);
  software_extended::clear_flags();
}

// What the sums of products stand for: the products and the additions in the written order.
software_extended written_sum_of_products(const float (&f)[6], bool three) {
  const software_extended first = software_extended::multiply_floats(f[0], f[1]);
  const software_extended second = software_extended::multiply_floats(f[2], f[3]);
  const software_extended pair = first + second;
  if (!three)
    return pair;
  const software_extended third = software_extended::multiply_floats(f[4], f[5]);
  return pair + third;
}

// A sum of two or three products by sum_of_products and as written, each with its flags.
struct sums {
  extended_raw got, want;
  unsigned got_flags, want_flags;
};
sums both_sums(const float (&f)[6], bool three) {
  sums r;
  software_extended::clear_flags();
  r.got = (three ? software_extended::sum_of_products(f[0], f[1], f[2], f[3], f[4], f[5])
                 : software_extended::sum_of_products(f[0], f[1], f[2], f[3]))
              .raw();
  r.got_flags = software_extended::test_flags(flag::all);
  software_extended::clear_flags();
  r.want = written_sum_of_products(f, three).raw();
  r.want_flags = software_extended::test_flags(flag::all);
  return r;
}

// A float from its biased exponent and its 23 fraction bits, with its sign.
float float_of(bool negative, std::uint32_t exponent, std::uint32_t fraction) {
  return float_from_bits((negative ? 0x80000000u : 0u) | (exponent << 23) | fraction);
}

// The sums of products at the edges of their exact route, against the products and additions
// they stand for. Significands of all ones make the largest products, (2^24 - 1)^2 =
// 2^48 - 2^25 + 1: with the first product 2^15 above the second, moved up by 15 places and the
// second added, same signs, the sum leaves the 64-bit integer (2^63 + 2^48 - ...), so the exact
// route of two products stops at 2^14. In the three-product sum, 2^16 apart the first two leave
// 64 bits: their sum, odd, rounds to even at a tie on the x87, and a tiny third product added
// after it no longer breaks the tie upward, as one exact sum and one rounding would.
TEST(ExtendedSoftware, SumsOfProductsAtTheEdgesOfTheExactRoute) {
  constexpr std::uint32_t all_ones = 0x7fffffu;
  struct row {
    const char *name;
    int apart;            // the first product's power above the second's (below when negative)
    bool first_negative;  // the first product's sign
    bool second_negative; // the second's
    std::uint32_t fraction;
  };
  const row rows[] = {
      {"14_apart_largest", 14, false, false, all_ones},
      {"14_apart_largest_negative", 14, true, true, all_ones},
      {"14_below_largest", -14, false, false, all_ones},
      {"14_below_largest_negative", -14, true, true, all_ones},
      {"15_apart_largest", 15, false, false, all_ones},
      {"15_apart_largest_negative", 15, true, true, all_ones},
      {"15_below_largest", -15, false, false, all_ones},
      {"15_below_largest_negative", -15, true, true, all_ones},
      {"15_apart_cancelling", 15, false, true, all_ones},
      {"15_apart_smallest", 15, false, false, 0},
      {"16_apart_largest", 16, false, false, all_ones},
      {"16_below_largest_negative", -16, true, true, all_ones},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Each product is the float 2^(apart or 0) (1 + f) times 1 + f; the third one, 2^-60 times
    // one, lies 60 powers below the second: below half the last place of any sum here.
    const std::uint32_t first_exponent =
        static_cast<std::uint32_t>(127 + (r.apart > 0 ? r.apart : 0));
    const std::uint32_t second_exponent =
        static_cast<std::uint32_t>(127 + (r.apart < 0 ? -r.apart : 0));
    float f[6] = {float_of(r.first_negative, first_exponent, r.fraction),
                  float_of(false, 127, r.fraction),
                  float_of(r.second_negative, second_exponent, r.fraction),
                  float_of(false, 127, r.fraction),
                  float_of(false, 127 - 60, 0),
                  1.0f};
    for (const bool three : {false, true}) {
      const sums s = both_sums(f, three);
      EXPECT_EQ(show(s.got), show(s.want)) << (three ? "three products" : "two products");
      EXPECT_EQ(show_flags(s.got_flags), show_flags(s.want_flags));
    }
  }
  // The first row's sum exactly: (2^48 - 2^25 + 1)(2^14 + 1) 2^-46, 63 bits.
  const float a = float_of(false, 127 + 14, all_ones), b = float_of(false, 127, all_ones);
  EXPECT_EQ(show(software_extended::sum_of_products(a, b, b, b).raw()),
            show(raw(0x400f, 0x8001fefffc008002ull)));
  software_extended::clear_flags();
}

// The three-product sum in one word, where the three products lie within 2^13 of each other: at
// 13 apart the largest products (2^48 - 2^25 + 1 each) moved up fill 61 bits and two of them with
// the third 63 bits with the sign; at 14 apart the wide route takes over. Each sum against the
// general operations in the written order.
TEST(ExtendedSoftware, SumsOfThreeProductsAtTheEdgesOfTheOneWordRoute) {
  constexpr std::uint32_t all_ones = 0x7fffffu;
  struct row {
    const char *name;
    int first, second, third; // each product's power above the lowest one's
    bool first_negative, second_negative, third_negative;
    std::uint32_t fraction;
  };
  const row rows[] = {
      {"13_13_0_largest", 13, 13, 0, false, false, false, all_ones},
      {"13_13_0_largest_negative", 13, 13, 0, true, true, true, all_ones},
      {"0_13_13_largest", 0, 13, 13, false, false, false, all_ones},
      {"13_0_13_largest_negative", 13, 0, 13, true, true, true, all_ones},
      {"13_13_0_cancelling", 13, 13, 0, false, true, false, all_ones},
      {"13_13_13_smallest", 13, 13, 13, true, false, false, 0},
      {"14_14_0_largest", 14, 14, 0, false, false, false, all_ones},
      {"0_0_14_largest_negative", 0, 0, 14, true, true, true, all_ones},
      {"13_0_14_largest", 13, 0, 14, false, false, false, all_ones},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const auto factor = [&](bool negative, int apart) {
      return float_of(negative, static_cast<std::uint32_t>(127 + apart), r.fraction);
    };
    const float one_f = float_of(false, 127, r.fraction);
    float f[6] = {factor(r.first_negative, r.first),   one_f,
                  factor(r.second_negative, r.second), one_f,
                  factor(r.third_negative, r.third),   one_f};
    const sums s = both_sums(f, true);
    EXPECT_EQ(show(s.got), show(s.want));
    EXPECT_EQ(show_flags(s.got_flags), show_flags(s.want_flags));
  }
  software_extended::clear_flags();
}

// The prepared divisor against the quotient by the float itself (a route of its own, two 64-bit
// divisions), where the reciprocal's estimate comes closest to being one too low: the dividends
// 2^64 - 1 (odd: the lowest word of the shifted dividend is 2^63), 2^63, the ones just below and
// at the divisor's significand, over the divisor 1 (2^23: the reciprocal's rest is the largest,
// d - 1) and every 13th float significand besides.
TEST(ExtendedSoftware, PreparedDivisorAtItsEdges) {
  std::uint64_t bad = 0;
  for (std::uint32_t fraction = 0; fraction <= 0x7fffffu && bad < 20;
       fraction = fraction == 0x7fffffu
                      ? 0x800000u
                      : (fraction + 13u > 0x7fffffu ? 0x7fffffu : fraction + 13u)) {
    const float b = float_of((fraction & 1u) != 0, 127, fraction);
    const std::uint64_t d = static_cast<std::uint64_t>(fraction | 0x800000u) << 40;
    const software_extended::float_divisor divisor(b);
    const std::uint64_t dividends[] = {ones,  ones - 1, I,     I | 1,
                                       d - 1, d,        d + 1, ones - (1ull << 40)};
    for (const std::uint64_t m : dividends) {
      const software_extended x = software_extended::from_raw(raw(0x3fff, m));
      const extended_raw prepared = software_extended::divide_by_float(x, divisor).raw();
      const extended_raw direct = software_extended::divide_by_float(x, b).raw();
      if (!(prepared == direct)) {
        ++bad;
        ADD_FAILURE() << std::hex << "0x" << m << " by 0x" << bits_of(b) << ": prepared "
                      << show(prepared) << ", direct " << show(direct);
      }
    }
  }
  // The closest case exactly: (2^64 - 1) 2^-63 over 1 is 2 - 2^-63, exact.
  const software_extended::float_divisor one_divisor(1.0f);
  EXPECT_EQ(show(software_extended::divide_by_float(software_extended::from_raw(raw(0x3fff, ones)),
                                                    one_divisor)
                     .raw()),
            show(raw(0x3fff, ones)));
}

#if defined(__x86_64__)
using tavrim::x87_extended;

// The tables hold on the x87 itself: they say what the hardware does, not only the software.
TEST(ExtendedX87, BinaryOperations) { check_binary_table<x87_extended>(); }
TEST(ExtendedX87, Narrowing) { check_narrowing_table<x87_extended>(); }
TEST(ExtendedX87, RoundToInteger) { check_integer_table<x87_extended>(); }
TEST(ExtendedX87, Widening) { check_widening_table<x87_extended>(); }
TEST(ExtendedX87, Comparisons) { check_comparisons<x87_extended>(); }

// The differential test: operands drawn from a seeded generator, each operation done by both
// implementations from cleared flags, the result bits and the four flags compared.
class draw {
public:
  explicit draw(std::uint64_t seed) : s_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t n) {
    return static_cast<std::uint32_t>((next() >> 32) * n >> 32);
  }
  bool sign() { return (next() & 1) != 0; }
  // A significand with the integer bit: uniform, or with long runs of ones or zeros, or few bits.
  std::uint64_t significand() {
    switch (below(4)) {
    case 0:
      return I | (ones >> (1 + below(63)));
    case 1:
      return I | ((next() >> below(64)) << below(64));
    case 2:
      return I | (next() >> 1 & ~(ones >> below(64)));
    default:
      return I | next();
    }
  }
  static extended_raw value(bool negative, std::int32_t exponent, std::uint64_t m) {
    return {negative, static_cast<std::uint16_t>(exponent), m};
  }

  // One operand, of every kind the format has.
  extended_raw operand() {
    const bool n = sign();
    switch (below(20)) {
    case 0:
      return value(n, 0, 0);
    case 1:
      return value(n, 0x7fff, I);
    case 2: // a quiet NaN, payloads small and large
      return value(n, 0x7fff, 0xc000000000000000ull | (next() >> (2 + below(62))));
    case 3: { // a signalling NaN
      std::uint64_t p = next() >> (2 + below(62));
      return value(n, 0x7fff, I | (p == 0 ? 1 : p));
    }
    case 4: // a subnormal, any width
      return value(n, 0, next() >> (1 + below(63)));
    case 5: // near the smallest normal
      return value(n, 1 + static_cast<std::int32_t>(below(3)), significand());
    case 6: // near the largest
      return value(n, 0x7ffe - static_cast<std::int32_t>(below(3)), significand());
    case 7: { // a float
      return software_extended::from_float(float_from_bits(static_cast<std::uint32_t>(next())))
          .raw();
    }
    case 8:
      return software_extended::from_double(double_from_bits(next())).raw();
    case 9: { // a product of two floats in the usual range
      const float a = float_from_bits(0x3c000000u + static_cast<std::uint32_t>(next() >> 37));
      const float b = float_from_bits(0x3c000000u + static_cast<std::uint32_t>(next() >> 37));
      return (software_extended::from_float(a) * software_extended::from_float(b)).raw();
    }
    case 10: { // a float times the double nearest pi, over 180
      const float a = float_from_bits(static_cast<std::uint32_t>(next() >> 33));
      const software_extended p =
          software_extended::from_float(a) * software_extended::from_double(3.141592653589793);
      return (p / software_extended::from_float(180.0f)).raw();
    }
    case 11: { // a decimal significand times a power of ten
      const software_extended m = software_extended::from_uint64(next() >> below(64));
      software_extended t = software_extended::from_int64(10);
      software_extended p = software_extended::from_int64(1);
      for (std::uint32_t k = below(40); k != 0; --k)
        p = p * t;
      return (sign() ? m * p : m / p).raw();
    }
    case 12: // rare encodings: pseudo-denormals, unnormals, pseudo-infinities and NaNs
      switch (below(4)) {
      case 0:
        return value(n, 0, I | next());
      case 1:
        return value(n, 1 + static_cast<std::int32_t>(below(0x7ffe)), next() >> 1);
      case 2:
        return value(n, 0x7fff, 0);
      default:
        return value(n, 0x7fff, next() >> 1);
      }
    case 13: // small integers
      return software_extended::from_int64(static_cast<std::int64_t>(next() >> (40 + below(24))))
          .raw();
    case 14: // around one
      return value(n, 0x3fff - 70 + static_cast<std::int32_t>(below(140)), significand());
    default:
      return value(n, 1 + static_cast<std::int32_t>(below(0x7ffe)), significand());
    }
  }

  // A second operand related to the first: the same or a nearby magnitude, half an ulp away,
  // or an exponent that puts the product or the quotient at the edge of the range.
  extended_raw partner(extended_raw a) {
    const bool n = sign();
    const std::int32_t ea = a.exponent;
    auto clamp = [](std::int32_t e) { return e < 0 ? 0 : (e > 0x7ffe ? 0x7ffe : e); };
    switch (below(9)) {
    case 0: // cancellation
      return value(n, ea, a.significand ^ (next() >> below(64)));
    case 1: // x and -x, or x and x
      return value(n, ea, a.significand);
    case 2: // half an ulp of a, a little more or less
      return value(n, clamp(ea - 64), I | (below(3) == 0 ? 0 : next() >> below(64)));
    case 3:
      return value(n, clamp(ea - 65), ones - (next() >> below(64)));
    case 4: // the product at the edge of overflow or underflow
      return value(n, clamp(0x7ffe + 16383 - ea - 1 + static_cast<std::int32_t>(below(3))),
                   significand());
    case 5:
      return value(n, clamp(16383 - ea + static_cast<std::int32_t>(below(70)) - 66), significand());
    case 6: // the quotient at the edges
      return value(n, clamp(ea - 0x7ffe + 16383 - 1 + static_cast<std::int32_t>(below(3))),
                   significand());
    case 7:
      return value(n, clamp(ea - 16383 + 64 - static_cast<std::int32_t>(below(70))), significand());
    default: // close exponents
      return value(n, clamp(ea + static_cast<std::int32_t>(below(130)) - 65), significand());
    }
  }

  // Two significands whose product lies on a tie (or next to one) of the rounding: odd
  // factors whose product has 65 bits.
  void product_tie(extended_raw &a, extended_raw &b) {
    for (;;) {
      const std::uint32_t la = 33 + below(32);
      const std::uint64_t x = (next() >> (64 - la)) | (1ull << (la - 1)) | 1;
      const std::uint64_t y = (next() >> (64 - (66 - la))) | (1ull << (65 - la)) | 1;
      const product_word p = static_cast<product_word>(x) * y;
      if ((p >> 64) != 1)
        continue;
      a = value(sign(), 0x3fff + static_cast<std::int32_t>(below(64)) - 32,
                (x << (64 - la)) + (below(4) == 0 ? below(3) - 1 : 0));
      b = value(sign(), 0x3fff + static_cast<std::int32_t>(below(64)) - 32, y << (la - 2));
      if ((a.significand >> 63) == 0)
        a.significand = x << (64 - la);
      return;
    }
  }

  __extension__ typedef unsigned __int128 product_word;

private:
  std::uint64_t s_;
};

// What the x87 and the software give for one operation: the result bits and the flags.
struct outcome {
  std::uint64_t bits = 0;
  std::uint16_t sign_exponent = 0;
  unsigned flags = 0;
  bool operator==(const outcome &o) const {
    return bits == o.bits && sign_exponent == o.sign_exponent && flags == o.flags;
  }
};

outcome of(extended_raw r, unsigned flags) {
  return {r.significand, static_cast<std::uint16_t>((r.negative ? 0x8000u : 0u) | r.exponent),
          flags};
}

enum class operation {
  add,
  subtract,
  multiply,
  divide,
  to_float,
  to_double,
  to_int64,
  from_float,
  from_double,
  from_int64,
  from_uint64,
  less,
  equal,
  count
};

const char *const operation_names[] = {
    "add",        "subtract",    "multiply",   "divide",      "to_float", "to_double", "to_int64",
    "from_float", "from_double", "from_int64", "from_uint64", "less",     "equal"};

template <class T> outcome run(operation o, extended_raw ra, extended_raw rb, std::uint64_t w) {
  const T a = T::from_raw(ra), b = T::from_raw(rb);
  T::clear_flags();
  // The widenings are not pinned (they are the memory operands of the arithmetic): w is made
  // to appear after the clearing, so that their load comes after it.
  asm volatile("" : "+r"(w));
  outcome r;
  switch (o) {
  case operation::add: {
    const T x = a + b;
    return of(x.raw(), T::test_flags(flag::all));
  }
  case operation::subtract: {
    const T x = a - b;
    return of(x.raw(), T::test_flags(flag::all));
  }
  case operation::multiply: {
    const T x = a * b;
    return of(x.raw(), T::test_flags(flag::all));
  }
  case operation::divide: {
    const T x = a / b;
    return of(x.raw(), T::test_flags(flag::all));
  }
  case operation::to_float: {
    const float f = a.to_float();
    r.bits = bits_of(f);
    break;
  }
  case operation::to_double: {
    const double d = a.to_double();
    r.bits = bits_of(d);
    break;
  }
  case operation::to_int64: {
    const std::int64_t i = a.to_int64();
    r.bits = static_cast<std::uint64_t>(i);
    break;
  }
  case operation::from_float: {
    const T x = T::from_float(float_from_bits(static_cast<std::uint32_t>(w)));
    return of(x.raw(), T::test_flags(flag::all));
  }
  case operation::from_double: {
    const T x = T::from_double(double_from_bits(w));
    return of(x.raw(), T::test_flags(flag::all));
  }
  case operation::from_int64: {
    const T x = T::from_int64(static_cast<std::int64_t>(w));
    return of(x.raw(), T::test_flags(flag::all));
  }
  case operation::from_uint64: {
    const T x = T::from_uint64(w);
    return of(x.raw(), T::test_flags(flag::all));
  }
  case operation::less: {
    const bool l = a < b;
    r.bits = l;
    break;
  }
  case operation::equal: {
    const bool e = a == b;
    r.bits = e;
    break;
  }
  case operation::count:
    break;
  }
  r.flags = T::test_flags(flag::all);
  return r;
}

// The raw word operand of the widenings: floats and doubles at their boundaries, integers.
std::uint64_t word(draw &g, operation o) {
  const std::uint64_t n = g.next();
  switch (o) {
  case operation::from_float: {
    const std::uint32_t edges[] = {0x00000000u, 0x00000001u, 0x007fffffu, 0x00800000u, 0x7f7fffffu,
                                   0x7f800000u, 0x7f800001u, 0x7fbfffffu, 0x7fc00000u, 0x7fffffffu};
    const std::uint32_t sign = static_cast<std::uint32_t>(n >> 63) << 31;
    return g.below(2) == 0 ? (edges[g.below(10)] ^ sign) : static_cast<std::uint32_t>(n);
  }
  case operation::from_double: {
    const std::uint64_t edges[] = {0,
                                   1,
                                   0x000fffffffffffffull,
                                   0x0010000000000000ull,
                                   0x7fefffffffffffffull,
                                   0x7ff0000000000000ull,
                                   0x7ff0000000000001ull,
                                   0x7ff7ffffffffffffull,
                                   0x7ff8000000000000ull,
                                   0x7fffffffffffffffull};
    return g.below(2) == 0 ? (edges[g.below(10)] ^ (n & I)) : n;
  }
  default:
    return n >> g.below(64);
  }
}

// The operand of the narrowings: near a float's or a double's ties, subnormals and overflow.
extended_raw narrowing_operand(draw &g) {
  const bool n = g.sign();
  const std::uint32_t k = g.below(6);
  const std::int32_t fraction_bits = g.below(2) == 0 ? 23 : 52;
  const std::int32_t bias = fraction_bits == 23 ? 127 : 1023;
  std::int32_t e;
  switch (k) {
  case 0: // the overflow edge
    e = 16383 + bias - static_cast<std::int32_t>(g.below(2));
    break;
  case 1: // the subnormals of the target and below
    e = 16383 - bias -
        static_cast<std::int32_t>(g.below(static_cast<std::uint32_t>(fraction_bits) + 4));
    break;
  case 2: // the smallest normal
    e = 16383 - bias + 1 - static_cast<std::int32_t>(g.below(2));
    break;
  default: // anywhere
    return g.operand();
  }
  // A significand on, just off, or far from a tie at the target's rounding position.
  std::uint64_t m = g.significand();
  const std::uint32_t drop = static_cast<std::uint32_t>(63 - fraction_bits);
  if (g.below(2) == 0) {
    m = (m >> drop << drop) | (1ull << (drop - 1));
    m += g.below(3) - 1;
  }
  return draw::value(n, e, m | I);
}

std::string describe(operation o, extended_raw a, extended_raw b, std::uint64_t w,
                     const outcome &x87, const outcome &software) {
  char t[256];
  std::snprintf(t, sizeof t,
                "%s a=%s b=%s w=%016" PRIx64 ": x87 %04x %016" PRIx64 " %s, software %04x "
                "%016" PRIx64 " %s",
                operation_names[static_cast<int>(o)], show(a).c_str(), show(b).c_str(), w,
                x87.sign_exponent, x87.bits, show_flags(x87.flags).c_str(), software.sign_exponent,
                software.bits, show_flags(software.flags).c_str());
  return t;
}

TEST(ExtendedDifferential, SoftwareMatchesTheX87) {
  const std::uint64_t seed = tavrim_differential::seed();
  const std::uint64_t pairs = tavrim_differential::scaled(24'000'000);
  const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  tavrim_differential::recorder bad("extended", 400);
  std::atomic<std::uint64_t> per_operation[static_cast<int>(operation::count)] = {};
  // What the draws reach, so that a generator that stops hitting a kind of case shows.
  const unsigned flag_bits[4] = {flag::invalid, flag::divide_by_zero, flag::overflow,
                                 flag::underflow};
  std::atomic<std::uint64_t> flag_counts[4] = {}, subnormals{0}, nans{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      draw g(seed ^ (0x51ed2701u * (t + 1)));
      std::uint64_t counts[static_cast<int>(operation::count)] = {};
      std::uint64_t raised[4] = {}, subnormal_results = 0, nan_results = 0;
      for (std::uint64_t i = t; i < pairs; i += threads) {
        const operation o =
            static_cast<operation>(g.below(static_cast<std::uint32_t>(operation::count)));
        extended_raw a, b;
        const std::uint32_t how = g.below(8);
        if (o == operation::to_float || o == operation::to_double || o == operation::to_int64) {
          a = narrowing_operand(g);
          b = a;
        } else if (how == 0 && o == operation::multiply) {
          g.product_tie(a, b);
        } else if (how == 0 && o == operation::divide) {
          // An exact quotient: a = b q with b of 24 bits and q of 40, where an estimate that
          // lands one below the quotient leaves a remainder of exactly b.
          b = draw::value(g.sign(), 0x3fff + static_cast<std::int32_t>(g.below(64)) - 32,
                          I | (g.next() >> 1 & 0x7fffff0000000000ull));
          const extended_raw q =
              draw::value(g.sign(), 0x3fff + static_cast<std::int32_t>(g.below(64)) - 32,
                          I | (g.next() >> 1 & 0x7fffffffff000000ull));
          a = (software_extended::from_raw(b) * software_extended::from_raw(q)).raw();
        } else if (how < 4) {
          a = g.operand();
          b = g.partner(a);
        } else {
          a = g.operand();
          b = g.operand();
        }
        if (g.sign() && how < 4)
          std::swap(a, b);
        const std::uint64_t w = word(g, o);
        const outcome hardware = run<x87_extended>(o, a, b, w);
        const outcome software = run<software_extended>(o, a, b, w);
        if (!(hardware == software))
          bad.add(describe(o, a, b, w, hardware, software));
        ++counts[static_cast<int>(o)];
        for (int f = 0; f < 4; ++f)
          raised[f] += (hardware.flags & flag_bits[f]) != 0;
        const bool arithmetic = o <= operation::divide;
        subnormal_results +=
            arithmetic && (hardware.sign_exponent & 0x7fff) == 0 && hardware.bits != 0;
        nan_results +=
            arithmetic && (hardware.sign_exponent & 0x7fff) == 0x7fff && (hardware.bits << 1) != 0;
      }
      for (int k = 0; k < static_cast<int>(operation::count); ++k)
        per_operation[k] += counts[k];
      for (int f = 0; f < 4; ++f)
        flag_counts[f] += raised[f];
      subnormals += subnormal_results;
      nans += nan_results;
    });
  for (std::thread &th : pool)
    th.join();
  std::printf("extended differential: seed %#" PRIx64 ", %" PRIu64 " operations on %u threads,"
              " %" PRIu64 " disagreements\n",
              seed, pairs, threads, bad.count());
  for (int k = 0; k < static_cast<int>(operation::count); ++k)
    std::printf("  %-12s %" PRIu64 "\n", operation_names[k], per_operation[k].load());
  std::printf("  raised on the x87: invalid %" PRIu64 ", divide-by-zero %" PRIu64
              ", overflow %" PRIu64 ", underflow %" PRIu64 "; arithmetic results subnormal %" PRIu64
              ", NaN %" PRIu64 "\n",
              flag_counts[0].load(), flag_counts[1].load(), flag_counts[2].load(),
              flag_counts[3].load(), subnormals.load(), nans.load());
  EXPECT_EQ(bad.count(), 0u);
}

// The shortcuts for float operands give what the general operations give on the widened
// floats, bit for bit and flag for flag, on floats of every kind (the general operations are
// held to the x87 above).
float float_operand(draw &g) {
  const std::uint32_t sign = g.sign() ? 0x80000000u : 0u;
  const std::uint32_t r = static_cast<std::uint32_t>(g.next());
  switch (g.below(8)) {
  case 0:
    return float_from_bits(sign);
  case 1: // subnormal
    return float_from_bits(sign | (r & 0x7fffffu) | 1u);
  case 2:
    return float_from_bits(sign | 0x7f800000u);
  case 3: // quiet NaN
    return float_from_bits(sign | 0x7fc00000u | (r & 0x3fffffu));
  case 4: // signalling NaN
    return float_from_bits(sign | 0x7f800000u | (r & 0x3fffffu) | 1u);
  case 5: // the edges of the normal range
    return float_from_bits(sign | (g.sign() ? 0x00800000u : 0x7f000000u) | (r & 0xffffffu));
  default:
    return float_from_bits(r);
  }
}

// A float of any kind, or (half the time) a normal one of magnitude 2^-7 to 2^8: the products
// of such floats lie close enough to each other for the sums of products' exact route, their
// sums cancel at times.
float near_float_operand(draw &g) {
  if (g.below(2))
    return float_operand(g);
  const std::uint32_t sign = g.sign() ? 0x80000000u : 0u;
  const std::uint32_t fraction = static_cast<std::uint32_t>(g.significand() >> 40) & 0x7fffffu;
  return float_from_bits(sign | ((120u + g.below(16)) << 23) | fraction);
}

TEST(ExtendedSoftware, SumsOfProductsMatchTheGeneralOperations) {
  draw g(tavrim_differential::seed() ^ 0x50b5u);
  std::uint64_t bad = 0;
  for (int i = 0; i < 2'000'000 && bad < 20; ++i) {
    float f[6];
    for (float &x : f)
      x = near_float_operand(g);
    if (g.below(8) == 0) // an exact cancellation of the first two products
      f[2] = -f[0], f[3] = f[1];
    for (const bool three : {false, true}) {
      const sums s = both_sums(f, three);
      if (!(s.got == s.want) || s.got_flags != s.want_flags) {
        ++bad;
        ADD_FAILURE() << std::hex << "sum_of_products of " << (three ? 3 : 2) << ": 0x"
                      << bits_of(f[0]) << " 0x" << bits_of(f[1]) << " 0x" << bits_of(f[2]) << " 0x"
                      << bits_of(f[3]) << " 0x" << bits_of(f[4]) << " 0x" << bits_of(f[5]);
      }
    }
  }
  software_extended::clear_flags();
}

TEST(ExtendedSoftware, FloatShortcutsMatchTheGeneralOperations) {
  draw g(tavrim_differential::seed() ^ 0x5f10a7u);
  std::uint64_t bad = 0;
  for (int i = 0; i < 2'000'000 && bad < 20; ++i) {
    const float a = float_operand(g), b = float_operand(g);
    const software_extended x = software_extended::from_raw(
        g.below(2) ? g.operand() : software_extended::from_float(a).raw());
    software_extended::clear_flags();
    const extended_raw product = software_extended::multiply_floats(a, b).raw();
    const unsigned product_flags = software_extended::test_flags(flag::all);
    software_extended::clear_flags();
    const extended_raw want_product =
        (software_extended::from_float(a) * software_extended::from_float(b)).raw();
    const unsigned want_product_flags = software_extended::test_flags(flag::all);
    software_extended::clear_flags();
    const extended_raw quotient = software_extended::divide_by_float(x, b).raw();
    const unsigned quotient_flags = software_extended::test_flags(flag::all);
    software_extended::clear_flags();
    const extended_raw want_quotient = (x / software_extended::from_float(b)).raw();
    const unsigned want_quotient_flags = software_extended::test_flags(flag::all);
    if (!(product == want_product) || product_flags != want_product_flags) {
      ++bad;
      ADD_FAILURE() << std::hex << "multiply_floats 0x" << bits_of(a) << " 0x" << bits_of(b);
    }
    if (!(quotient == want_quotient) || quotient_flags != want_quotient_flags) {
      ++bad;
      const extended_raw r = x.raw();
      ADD_FAILURE() << std::hex << "divide_by_float 0x" << r.exponent << ":" << r.significand
                    << " by 0x" << bits_of(b);
    }
    // The prepared divisor, on x and on a product of b whose quotient is exact (no rest).
    const software_extended::float_divisor divisor(b);
    const software_extended exact =
        software_extended::from_float(a) * software_extended::from_float(b);
    for (const software_extended &y : {x, exact}) {
      software_extended::clear_flags();
      const extended_raw prepared = software_extended::divide_by_float(y, divisor).raw();
      const unsigned prepared_flags = software_extended::test_flags(flag::all);
      software_extended::clear_flags();
      const extended_raw want = (y / software_extended::from_float(b)).raw();
      const unsigned want_flags = software_extended::test_flags(flag::all);
      if (!(prepared == want) || prepared_flags != want_flags) {
        ++bad;
        const extended_raw r = y.raw();
        ADD_FAILURE() << std::hex << "divide_by_float, prepared, 0x" << r.exponent << ":"
                      << r.significand << " by 0x" << bits_of(b);
      }
    }
  }
  software_extended::clear_flags();
}

// The unchecked chains: where a chain says it is complete its value is the operations' to the bit,
// and the operations raised nothing on the way (so that nothing is lost by not doing them); where
// a step left its hot path the chain says so, and so does every value computed from it.
using chain = software_extended::unchecked;

// An extended operand: any kind of value, or (half the time) one of the values that the chains
// meet, a float or a product of two, whose sums cancel or carry at times.
software_extended chain_operand(draw &g) {
  switch (g.below(4)) {
  case 0:
    return software_extended::from_raw(g.operand());
  case 1:
    return software_extended::from_float(near_float_operand(g));
  default:
    return software_extended::multiply_floats(near_float_operand(g), near_float_operand(g));
  }
}

TEST(ExtendedSoftware, UncheckedChainsMatchTheOperations) {
  enum step {
    widen,
    widen_double,
    product_of_floats,
    sum_of_two,
    sum_of_three,
    product,
    sum,
    negation,
    quotient,
    plain_quotient,
    narrowing,
    narrowing_to_double,
    chained,
    steps
  };
  const char *const names[steps] = {"from_float",
                                    "from_double",
                                    "multiply_floats",
                                    "sum_of_products (2)",
                                    "sum_of_products (3)",
                                    "*",
                                    "+",
                                    "unary -",
                                    "divide_by_float (prepared)",
                                    "divide_by_float",
                                    "narrow_to (float)",
                                    "narrow_to (double)",
                                    "a chain of steps"};
  std::uint64_t complete[steps] = {};
  draw g(tavrim_differential::seed() ^ 0xc4a1u);
  std::uint64_t bad = 0;
  // Compares a chain's value with the operations' result and flags (the flags raised since the
  // last clear_flags).
  const auto hold = [&](step s, const chain &c, software_extended want, const std::string &what) {
    const unsigned want_flags = software_extended::test_flags(flag::all);
    software_extended::clear_flags();
    if (!c.complete())
      return;
    ++complete[s];
    if (!(c.value().raw() == want.raw()) || want_flags != 0) {
      ++bad;
      ADD_FAILURE() << names[s] << " of " << what << ": the chain gives " << show(c.value().raw())
                    << ", the operations " << show(want.raw()) << " raising "
                    << show_flags(want_flags);
    }
  };
  for (int i = 0; i < 1'000'000 && bad < 20; ++i) {
    float f[6];
    for (float &x : f)
      x = near_float_operand(g);
    const software_extended x = chain_operand(g);
    const software_extended y = g.below(2) ? chain_operand(g) : -x; // sums cancel at times
    const std::string floats = show(software_extended::from_float(f[0]).raw()) + " " +
                               show(software_extended::from_float(f[1]).raw());
    const std::string pair = show(x.raw()) + " and " + show(y.raw());

    software_extended::clear_flags();
    hold(widen, chain::from_float(f[0]), software_extended::from_float(f[0]), floats);
    // A double of any kind: its 52 fraction bits and an exponent near either end or anywhere.
    const std::uint64_t d_bits = g.next();
    const double d = double_from_bits(
        g.below(2)
            ? d_bits
            : (d_bits & 0x800fffffffffffffull) |
                  (static_cast<std::uint64_t>(g.below(2) ? g.below(3) : 0x7fd + g.below(3)) << 52));
    hold(widen_double, chain::from_double(d), software_extended::from_double(d),
         show(software_extended::from_double(d).raw()));
    hold(product_of_floats, chain::multiply_floats(f[0], f[1]),
         software_extended::multiply_floats(f[0], f[1]), floats);
    hold(sum_of_two, chain::sum_of_products(f[0], f[1], f[2], f[3]),
         software_extended::sum_of_products(f[0], f[1], f[2], f[3]), floats);
    hold(sum_of_three, chain::sum_of_products(f[0], f[1], f[2], f[3], f[4], f[5]),
         software_extended::sum_of_products(f[0], f[1], f[2], f[3], f[4], f[5]), floats);
    hold(product, chain::of(x) * chain::of(y), x * y, pair);
    hold(sum, chain::of(x) + chain::of(y), x + y, pair);
    hold(negation, -chain::of(x), -x, pair);
    const software_extended::float_divisor divisor(f[2]);
    hold(quotient, chain::divide_by_float(chain::of(x), divisor),
         software_extended::divide_by_float(x, divisor), pair);
    hold(plain_quotient, chain::divide_by_float(chain::of(x), f[2]),
         software_extended::divide_by_float(x, f[2]), pair);

    float narrowed = 0;
    const std::uint32_t left = chain::of(x).narrow_to(narrowed);
    const float want_narrowed = x.to_float();
    const unsigned narrowing_flags = software_extended::test_flags(flag::all);
    software_extended::clear_flags();
    if (left == 0) {
      ++complete[narrowing];
      if (bits_of(narrowed) != bits_of(want_narrowed) || narrowing_flags != 0) {
        ++bad;
        ADD_FAILURE() << "narrow_to of " << show(x.raw()) << ": 0x" << std::hex << bits_of(narrowed)
                      << " against 0x" << bits_of(want_narrowed);
      }
    }

    double narrowed_double = 0;
    const std::uint32_t left_double = chain::of(x).narrow_to(narrowed_double);
    const double want_double = x.to_double();
    const unsigned double_flags = software_extended::test_flags(flag::all);
    software_extended::clear_flags();
    if (left_double == 0) {
      ++complete[narrowing_to_double];
      if (bits_of(narrowed_double) != bits_of(want_double) || double_flags != 0) {
        ++bad;
        ADD_FAILURE() << "narrow_to (double) of " << show(x.raw());
      }
    }

    // A component's shape: (p vel + (q k mu) / par), every step on the one before.
    const chain c =
        chain::sum_of_products(f[0], f[1], f[2], f[3], f[4], f[5]) * chain::from_float(f[5]) +
        chain::divide_by_float(chain::of(x) * chain::multiply_floats(f[1], f[3]), divisor);
    const software_extended want =
        software_extended::sum_of_products(f[0], f[1], f[2], f[3], f[4], f[5]) *
            software_extended::from_float(f[5]) +
        software_extended::divide_by_float(x * software_extended::multiply_floats(f[1], f[3]),
                                           divisor);
    hold(chained, c, want, floats + " " + pair);
  }
  software_extended::clear_flags();
  // Not a vacuous test: each step keeps to its hot path on a good share of the draws.
  for (int s = 0; s < steps; ++s)
    EXPECT_GT(complete[s], 5'000u) << names[s];
}

// Where a step leaves its hot path, the chain says so, here and in every value made from it:
// the operations would take a cold path (an operand or a result that is not normal, a carry out
// of the significand) and perhaps raise a flag, so the caller must do them.
TEST(ExtendedSoftware, UncheckedChainsSayWhereAStepLeavesItsHotPath) {
  const chain one_chain = chain::of(software_extended::from_raw(one));
  const software_extended::float_divisor by_two(2.0f), by_zero(0.0f), by_tiny(1e-40f),
      by_infinity(std::numeric_limits<float>::infinity());
  struct row {
    const char *name;
    chain value;
  };
  const row rows[] = {
      {"a zero operand", chain::of(software_extended::from_raw(plus_zero))},
      {"a subnormal operand", chain::of(software_extended::from_raw(smallest_subnormal))},
      {"an infinite operand", chain::of(software_extended::from_raw(plus_infinity))},
      {"a NaN operand", chain::of(software_extended::from_raw(default_nan))},
      // The integer bit clear with a nonzero exponent: not a value the x87 computes with.
      {"an unnormal operand", chain::of(software_extended::from_raw(raw(0x3fff, I >> 1)))},
      {"a zero float", chain::from_float(0.0f)},
      {"a subnormal float", chain::from_float(1e-40f)},
      {"a NaN float", chain::from_float(std::numeric_limits<float>::quiet_NaN())},
      {"a zero double", chain::from_double(-0.0)},
      {"a subnormal double", chain::from_double(4.9e-324)},
      {"an infinite double", chain::from_double(std::numeric_limits<double>::infinity())},
      {"a quotient by a zero float, not prepared", chain::divide_by_float(one_chain, 0.0f)},
      {"a quotient by a NaN float, not prepared",
       chain::divide_by_float(one_chain, std::numeric_limits<float>::quiet_NaN())},
      {"a product with a zero float", chain::multiply_floats(3.0f, -0.0f)},
      {"a product with an infinite float",
       chain::multiply_floats(std::numeric_limits<float>::infinity(), 2.0f)},
      // x + (-x) is +0, which is not normal.
      {"an exact cancellation", one_chain + -one_chain},
      {"a sum of two products that cancels", chain::sum_of_products(3.0f, 2.0f, -6.0f, 1.0f)},
      {"a sum of three products that cancels",
       chain::sum_of_products(3.0f, 2.0f, -6.0f, 1.0f, 0.5f, 0.0f)},
      {"a sum of products with a NaN",
       chain::sum_of_products(3.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f)},
      // (2 - 2^-63) + 2^-64 lies on the tie, rounds up to 2: the carry runs out of the significand.
      {"a carry out of the rounding",
       chain::of(software_extended::from_raw(raw(0x3fff, ones))) +
           chain::of(software_extended::from_raw(raw(0x3fff - 64, I)))},
      {"a product beyond the largest value", chain::of(software_extended::from_raw(largest)) *
                                                 chain::of(software_extended::from_raw(two))},
      {"a product below the normal range", chain::of(software_extended::from_raw(smallest_normal)) *
                                               chain::of(software_extended::from_raw(half))},
      // Normal, but beyond 2^-8192: the chains test their results against a window of
      // exponents well inside the normal range and leave the rest to the operations.
      {"a product below the chains' window",
       chain::of(software_extended::from_raw(raw(0x3fff - 4100, I))) *
           chain::of(software_extended::from_raw(raw(0x3fff - 4100, I)))},
      {"a quotient by a zero float", chain::divide_by_float(one_chain, by_zero)},
      {"a quotient by a subnormal float", chain::divide_by_float(one_chain, by_tiny)},
      {"a quotient by an infinite float", chain::divide_by_float(one_chain, by_infinity)},
      {"a quotient below the normal range",
       chain::divide_by_float(chain::of(software_extended::from_raw(smallest_normal)), by_two)},
      // Every value made from a step that left its path says so, however normal its own step.
      {"a product of an incomplete value", chain::from_float(0.0f) * one_chain},
      {"a sum of an incomplete value", one_chain + chain::from_float(0.0f)},
      {"a quotient of an incomplete value",
       chain::divide_by_float(chain::from_float(0.0f), by_two)},
      {"a negated incomplete value", -chain::from_float(0.0f)},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(r.value.complete());
  }
  // The narrowing to a float leaves its path outside the float's normal range below its largest
  // binade (where a rounding up could overflow), and after an incomplete step.
  struct narrowing_row {
    const char *name;
    extended_raw value;
    bool complete;
  };
  const narrowing_row narrowing_rows[] = {
      {"one", one, true},
      {"the smallest normal float, 2^-126", raw(0x3fff - 126, I), true},
      {"2^126, the float's top binade but one", raw(0x3fff + 126, ones), true},
      {"2^127, the float's largest binade", raw(0x3fff + 127, I), false},
      {"below the smallest normal float", raw(0x3fff - 127, ones), false},
      {"beyond the float range", raw(0x3fff + 128, I), false},
      {"zero", plus_zero, false},
      {"infinity", plus_infinity, false},
  };
  for (const narrowing_row &r : narrowing_rows) {
    SCOPED_TRACE(r.name);
    float to = 0;
    const software_extended x = software_extended::from_raw(r.value);
    EXPECT_EQ(chain::of(x).narrow_to(to) == 0, r.complete);
    if (r.complete) {
      EXPECT_EQ(bits_of(to), bits_of(x.to_float()));
    }
  }
  // The same for the double: 2^-1022 up to the binade below 2^1023.
  const narrowing_row double_rows[] = {
      {"one", one, true},
      {"the smallest normal double, 2^-1022", raw(0x3fff - 1022, I), true},
      {"2^1022, the double's top binade but one", raw(0x3fff + 1022, ones), true},
      {"2^1023, the double's largest binade", raw(0x3fff + 1023, I), false},
      {"below the smallest normal double", raw(0x3fff - 1023, ones), false},
      {"a float's range is no limit here", raw(0x3fff + 200, I), true},
  };
  for (const narrowing_row &r : double_rows) {
    SCOPED_TRACE(r.name);
    double to = 0;
    const software_extended x = software_extended::from_raw(r.value);
    EXPECT_EQ(chain::of(x).narrow_to(to) == 0, r.complete);
    if (r.complete) {
      EXPECT_EQ(bits_of(to), bits_of(x.to_double()));
    }
  }
  float to = 0;
  EXPECT_NE((chain::from_float(0.0f) * one_chain).narrow_to(to), 0u);
  software_extended::clear_flags();
}
#endif

// The addition's hot path (its exact part written out in 64-bit halves) against its earlier
// exact part, kept as add_by_reference, and on x86-64 against the x87 itself: every result bit
// and every flag, on operands drawn to reach each of its routes. The draws: any bits; normal
// operands a few places apart (the carry, the sticky bits, ties on the last place); equal or
// neighbouring exponents with significands that cancel to a few bits or to nothing (the
// route where the high half cancels); exponents near either end of the range (subnormal and
// overflowing results); shifts at and beyond 64 and 128 places.
TEST(ExtendedSoftware, AdditionMatchesItsReference) {
  std::uint64_t state = tavrim_differential::seed() ^ 0xadd5u;
  const auto next = [&state] {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  const auto below = [&next](std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); };
  const std::uint64_t pairs = tavrim_differential::scaled(4'000'000);
  std::uint64_t bad = 0, high_cancelled = 0, ties = 0, off_the_range = 0;
  for (std::uint64_t i = 0; i < pairs && bad < 20; ++i) {
    extended_raw a{}, b{};
    const std::uint32_t how = below(8);
    const auto normal_exponent = [&] { return static_cast<std::uint16_t>(1 + below(0x7ffe)); };
    if (how == 0) { // any bits
      a = {(next() & 1) != 0, static_cast<std::uint16_t>(next() & 0x7fff), next()};
      b = {(next() & 1) != 0, static_cast<std::uint16_t>(next() & 0x7fff), next()};
    } else {
      a = {(next() & 1) != 0, normal_exponent(), next() | I};
      std::int32_t d = 0;
      std::uint64_t m = next() | I;
      switch (how) {
      case 1: // a few places apart
        d = static_cast<std::int32_t>(below(8));
        break;
      case 2: // up to and beyond the 64-bit and 128-bit shifts
        d = static_cast<std::int32_t>(below(140));
        break;
      case 3: // a tie or a near tie on the last place: b's low bits at the half below a's
        d = 1 + static_cast<std::int32_t>(below(63));
        m = ((m >> d) << d) | (1ull << (d - 1));
        m += below(3) - 1u;
        m |= I;
        break;
      case 4: // cancellation: the same exponent and significands a few units apart, or a
              // neighbouring exponent with a just above a power of two and b just below it
        d = static_cast<std::int32_t>(below(2));
        if (d == 0) {
          m = a.significand - (next() >> (56 + below(8)));
        } else {
          a.significand = I | (next() >> (56 + below(8)));
          m = ~(next() >> (56 + below(8)));
        }
        m |= I;
        break;
      case 5: // near the bottom of the range
        a.exponent = static_cast<std::uint16_t>(1 + below(70));
        d = static_cast<std::int32_t>(below(4));
        break;
      case 6: // near the top
        a.exponent = static_cast<std::uint16_t>(0x7ffe - below(3));
        d = static_cast<std::int32_t>(below(70));
        break;
      default: // anywhere
        b = {(next() & 1) != 0, normal_exponent(), next() | I};
        break;
      }
      if (how != 7) {
        const std::int32_t e = a.exponent - d;
        b = {(next() & 1) != 0, static_cast<std::uint16_t>(e < 1 ? 1 : e), m};
      }
      if (next() & 1)
        std::swap(a, b);
    }
    const software_extended x = software_extended::from_raw(a), y = software_extended::from_raw(b);
    for (int subtract = 0; subtract < 2; ++subtract) {
      software_extended::clear_flags();
      const software_extended fast = subtract != 0 ? x - y : x + y;
      const unsigned fast_flags = software_extended::test_flags(flag::all);
      software_extended::clear_flags();
      const software_extended reference = software_extended::add_by_reference(x, y, subtract != 0);
      const unsigned reference_flags = software_extended::test_flags(flag::all);
      software_extended::clear_flags();
      bool same = fast.raw() == reference.raw() && fast_flags == reference_flags;
      std::string hardware;
#if defined(__x86_64__)
      const tavrim::x87_extended hx = tavrim::x87_extended::from_raw(a),
                                 hy = tavrim::x87_extended::from_raw(b);
      tavrim::x87_extended::clear_flags();
      const tavrim::x87_extended h = subtract != 0 ? hx - hy : hx + hy;
      const unsigned h_flags = tavrim::x87_extended::test_flags(flag::all);
      tavrim::x87_extended::clear_flags();
      same = same && h.raw() == fast.raw() && h_flags == fast_flags;
      hardware = ", the x87 " + show(h.raw()) + " " + show_flags(h_flags);
#endif
      if (!same) {
        ++bad;
        ADD_FAILURE() << show(a) << (subtract != 0 ? " - " : " + ") << show(b) << ": "
                      << show(fast.raw()) << " " << show_flags(fast_flags) << ", the reference "
                      << show(reference.raw()) << " " << show_flags(reference_flags) << hardware;
      }
      // What the draws reach: sums of normal operands that lose 63 bits or more (the high half
      // of the exact sum cancels), results off the normal range.
      const extended_raw r = fast.raw();
      const bool normal_operands = how != 0 && a.exponent != 0 && b.exponent != 0;
      high_cancelled += normal_operands &&
                        (r.significand == 0 || r.exponent + 62 < std::max(a.exponent, b.exponent));
      off_the_range += r.exponent == 0 || r.exponent == 0x7fff;
    }
    ties += how == 3;
  }
  std::printf("addition against its reference: %" PRIu64 " pairs, each added and subtracted; "
              "%" PRIu64 " high halves cancelled, %" PRIu64 " ties drawn, %" PRIu64
              " results subnormal, zero, infinite or NaN\n",
              pairs, high_cancelled, ties, off_the_range);
  EXPECT_EQ(bad, 0u);
  EXPECT_GT(high_cancelled, pairs / 100);
  EXPECT_GT(off_the_range, pairs / 100);
}

} // namespace
