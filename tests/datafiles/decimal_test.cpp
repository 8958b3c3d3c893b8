// The exact conversion of a scanned decimal number to the float the star record file means by
// it, and the narrowing of an extended value to a float, as tables of bit patterns.
//
// Every expected pattern is derived by hand in its row's comment. Units of 2^-149 (the smallest
// subnormal float) are written "u"; the largest float is (2 - 2^-23) * 2^127 = 3.40282347e38 and
// the midpoint above it is 2^128 - 2^103 = 3.40282357e38; 2^128 = 3.40282367e38.

#include "datafiles/decimal.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include "support/bits.h"
#include "support/row_name.h"
#include "support/wide_decimal.h"

namespace {

using tavrim::decimal_record;
using tavrim_test::bits_of;

// A finite number: its first 18 significant digits m, how many significant digits it has, the
// point shift (significant digits before the point, or minus the zeros after a leading point)
// and the written exponent.
decimal_record finite(bool negative, std::uint64_t m, std::int64_t digits, std::int64_t shift,
                      std::int32_t exponent) {
  decimal_record r;
  r.negative = negative;
  r.significand = m;
  r.digits = digits;
  r.point_shift = shift;
  r.exponent = exponent;
  return r;
}

decimal_record special(decimal_record::kind form, bool negative) {
  decimal_record r;
  r.form = form;
  r.negative = negative;
  return r;
}

constexpr bool pos = false;
constexpr bool neg = true;
constexpr auto infinity = decimal_record::kind::infinity;
constexpr auto nan = decimal_record::kind::nan;

// The exceptions that the run traps: only an overflow of the scaling may ever appear.
constexpr unsigned trapped = tavrim::extended_flag::overflow | tavrim::extended_flag::invalid |
                             tavrim::extended_flag::divide_by_zero;

struct decimal_case {
  const char *name;
  decimal_record r;
  std::uint32_t bits;
  bool overflow; // the scaling raises the overflow that stops a run
};
void PrintTo(const decimal_case &c, std::ostream *os) { *os << c.name; }

const decimal_case decimal_cases[] = {
    // ---- Building the value from the digits
    // 2.5 = 25 / 10, exact.
    {"two_and_a_half", finite(pos, 25, 2, 1, 0), 0x40200000, false},
    // .5: the point comes first with no zero after it.
    {"point_first", finite(pos, 5, 1, 0, 0), 0x3f000000, false},
    // 0.0009765625 = 2^-10: three zeros after the point, scale -3 - 7 = -10, exact.
    {"zeros_after_the_point", finite(pos, 9765625, 7, -3, 0), 0x3a800000, false},
    // 1000: the trailing zeros are significant digits before the point, scale 0.
    {"trailing_zeros", finite(pos, 1000, 4, 4, 0), 0x447a0000, false},
    // 100e1 = 1000, scale 1 + 3 - 3 = 1.
    {"exponent_with_digits", finite(pos, 100, 3, 3, 1), 0x447a0000, false},
    // 4e-2 = 0.04; the nearest float is 0x3d23d70a (0.04 is 0.36 ulp above it, far from a tie).
    {"negative_exponent", finite(pos, 4, 1, 1, -2), 0x3d23d70a, false},
    {"minus_thirty", finite(neg, 30, 2, 2, 0), 0xc1f00000, false},
    // 16777218.9999999999, 18 digits: 1e-10 below the tie 16777219 between 16777218 (0x4b800001)
    // and 16777220, so it rounds down.
    {"eighteen_digits_kept", finite(pos, 167772189999999999, 18, 8, 0), 0x4b800001, false},
    // 16777218.99999999999, 19 digits: the 19th is dropped, not rounded. Rounding the 18th digit
    // up would make it the tie 16777219.0000000000, which goes to the even 16777220 (0x4b800002).
    {"nineteenth_digit_dropped_not_rounded", finite(pos, 167772189999999999, 19, 8, 0), 0x4b800001,
     false},
    // 1.000000178813934326171875 = 1 + 3 * 2^-24 is the tie between 1 + 2^-23 (0x3f800001, odd)
    // and 1 + 2^-22 (0x3f800002, even). Only its first 18 digits are kept, 1.00000017881393432,
    // which lies below the tie: it rounds down, where the full 25 digits would go to even.
    {"tie_with_25_digits_loses_its_tail", finite(pos, 100000017881393432, 25, 1, 0), 0x3f800001,
     false},
    // 2^70 = 1180591620717411303424, 22 digits: the four dropped digits still scale by 10^4, and
    // the kept ones give 2^70 - 3424, within an extended ulp's reach of 2^70 (exponent 197).
    {"dropped_digits_count_for_magnitude", finite(pos, 118059162071741130, 22, 22, 0), 0x62800000,
     false},

    // ---- No nonzero digit: zero of the written sign, whatever the exponent
    {"zero", finite(pos, 0, 0, 0, 0), 0x00000000, false},
    {"minus_zero", finite(neg, 0, 0, 0, 0), 0x80000000, false},
    {"zero_with_huge_exponent", finite(pos, 0, 0, 0, 99999), 0x00000000, false},
    {"minus_zero_with_tiny_exponent", finite(neg, 0, 0, 0, -99999), 0x80000000, false},

    // ---- Written exponents at and beyond the extended range
    // 1e4933: beyond 4932, M is disregarded: the largest extended value, narrowed to infinity.
    {"exponent_4933_infinity_no_fault", finite(pos, 1, 1, 1, 4933), 0x7f800000, false},
    {"exponent_4933_negative", finite(neg, 1, 1, 1, 4933), 0xff800000, false},
    {"exponent_saturated", finite(pos, 1, 1, 1, 99999), 0x7f800000, false},
    {"exponent_minus_4933_zero", finite(pos, 1, 1, 1, -4933), 0x00000000, false},
    {"exponent_minus_4933_negative_zero", finite(neg, 1, 1, 1, -4933), 0x80000000, false},
    // 1e4932 lies below the largest extended value (1.18973e4932): no fault, narrowed to infinity.
    {"exponent_4932_fits", finite(pos, 1, 1, 1, 4932), 0x7f800000, false},
    // 1.1e4932 = 11 * 10^4931 still fits.
    {"just_inside_the_extended_range", finite(pos, 11, 2, 1, 4932), 0x7f800000, false},
    // 2e4932 and 10e4932 exceed it while being scaled: the overflow of the scaling.
    {"two_e4932_overflows", finite(pos, 2, 1, 1, 4932), 0x7f800000, true},
    {"ten_e4932_overflows", finite(pos, 10, 2, 2, 4932), 0x7f800000, true},
    {"minus_two_e4932_overflows", finite(neg, 2, 1, 1, 4932), 0xff800000, true},
    // 1e-4932 is an extended subnormal, far below 2^-149: zero, and no trapped fault.
    {"exponent_minus_4932", finite(pos, 1, 1, 1, -4932), 0x00000000, false},
    // 0.00000001e-4930: scale -4930 - 7 - 1 = -4938, beyond 4932: the power is infinity, zero.
    {"scale_beyond_the_range", finite(pos, 1, 1, -7, -4930), 0x00000000, false},

    // ---- Narrowing at the top
    // 3.4028235e38 lies above the largest float by 3.4e30, less than half an ulp: in
    // [2^127, 2^128) it is cut to the largest float.
    {"largest_float_written", finite(pos, 34028235, 8, 1, 38), 0x7f7fffff, false},
    // 3.4028236e38 lies above the midpoint 2^128 - 2^103 by 3.2e30, so rounding would give
    // infinity; but it is below 2^128, so it is cut, not rounded.
    {"cut_not_rounded", finite(pos, 34028236, 8, 1, 38), 0x7f7fffff, false},
    {"cut_not_rounded_negative", finite(neg, 34028236, 8, 1, 38), 0xff7fffff, false},
    // 2^128 written in full (39 digits): its 18 kept digits 340282366920938463e21 lie 4.6e20
    // below 2^128, so the value is cut to the largest float.
    {"two_to_128_in_39_digits", finite(pos, 340282366920938463, 39, 39, 0), 0x7f7fffff, false},
    // 3.4028236692093847e38 lies 6.5e21 above 2^128: infinity.
    {"just_above_2_to_128", finite(pos, 34028236692093847, 17, 1, 38), 0x7f800000, false},
    {"one_e39", finite(pos, 1, 1, 1, 39), 0x7f800000, false},
    {"minus_one_e39", finite(neg, 1, 1, 1, 39), 0xff800000, false},
    // 1.7014121895468603e38 = 2^127 + 1.7499999996 * 2^104: nearest would be mantissa 2
    // (0x7f000002); the cut keeps mantissa 1.
    {"cut_inside_the_top_binade", finite(pos, 17014121895468603, 17, 1, 38), 0x7f000001, false},

    // ---- Narrowing at the bottom
    // 1e-40 = 71362.38 u: the subnormal 71362 u = 0x116c2.
    {"one_e_minus40_subnormal", finite(pos, 1, 1, 1, -40), 0x000116c2, false},
    // 1.5e-45 = 1.070 u: the smallest subnormal.
    {"smallest_subnormal", finite(pos, 15, 2, 1, -45), 0x00000001, false},
    // 1.40129847e-45 = 1.000000004 u: just above 2^-149.
    {"just_above_2_to_minus149", finite(pos, 140129847, 9, 1, -45), 0x00000001, false},
    // 1.4e-45 = 0.99907 u: below 2^-149, so zero (nearest would be 1 u).
    {"just_below_2_to_minus149", finite(pos, 14, 2, 1, -45), 0x00000000, false},
    // 1e-45 = 0.7136 u: below 2^-149, zero.
    {"one_e_minus45_zero", finite(pos, 1, 1, 1, -45), 0x00000000, false},
    {"one_e_minus45_negative_zero", finite(neg, 1, 1, 1, -45), 0x80000000, false},
    // 2.1e-45 = 1.4986 u rounds to 1 u; 2.11e-45 = 1.5057 u rounds to 2 u.
    {"below_the_first_subnormal_tie", finite(pos, 21, 2, 1, -45), 0x00000001, false},
    {"above_the_first_subnormal_tie", finite(pos, 211, 3, 1, -45), 0x00000002, false},
    // 1.17549435e-38 = 8388607.994 u rounds to 8388608 u = 2^-126, the smallest normal.
    {"smallest_normal", finite(pos, 117549435, 9, 1, -38), 0x00800000, false},
    // 1.1754942e-38 = 8388606.92 u rounds to 8388607 u, the largest subnormal.
    {"largest_subnormal", finite(pos, 11754942, 8, 1, -38), 0x007fffff, false},

    // ---- Ties, written exactly, go to even
    // 16777217 = 2^24 + 1 lies halfway between 2^24 (even) and 2^24 + 2.
    {"tie_down_to_even", finite(pos, 16777217, 8, 8, 0), 0x4b800000, false},
    // 16777219 lies halfway between 16777218 (odd) and 16777220 (even).
    {"tie_up_to_even", finite(pos, 16777219, 8, 8, 0), 0x4b800002, false},
    {"tie_up_to_even_negative", finite(neg, 16777219, 8, 8, 0), 0xcb800002, false},
    // 8388607.75 lies halfway between 8388607.5 (0x4affffff, odd) and 2^23 (even, next binade).
    {"tie_into_the_next_binade", finite(pos, 838860775, 9, 7, 0), 0x4b000000, false},
    // 8388607.7499999 is 1e-7 below that tie: down.
    {"just_below_the_tie", finite(pos, 83886077499999, 14, 7, 0), 0x4affffff, false},

    // ---- The words
    {"plus_infinity", special(infinity, pos), 0x7f800000, false},
    {"minus_infinity", special(infinity, neg), 0xff800000, false},
    // The default quiet NaN, its sign bit as written.
    {"plus_nan", special(nan, pos), 0x7fc00000, false},
    {"minus_nan", special(nan, neg), 0xffc00000, false},
};

class DecimalConversion : public ::testing::TestWithParam<decimal_case> {};

TEST_P(DecimalConversion, GivesTheFloat) {
  const decimal_case &c = GetParam();
  tavrim::extended::clear_flags();
  const float f = tavrim::decimal_to_float(c.r);
  const unsigned raised = tavrim::extended::test_flags(trapped);
  EXPECT_EQ(bits_of(f), c.bits) << std::hex << "got 0x" << bits_of(f);
  EXPECT_EQ(raised, c.overflow ? tavrim::extended_flag::overflow : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecimalConversion, ::testing::ValuesIn(decimal_cases),
                         tavrim_test::row_name);

struct narrowing_case {
  const char *name;
  long double x;
  std::uint32_t bits;
};
void PrintTo(const narrowing_case &c, std::ostream *os) { *os << c.name; }

const narrowing_case narrowing_cases[] = {
    {"one", 1.0L, 0x3f800000},
    // 1 + 2^-24 is the tie between 1 (even) and 1 + 2^-23.
    {"tie_above_one", 0x1.000001p0L, 0x3f800000},
    // ---- [2^127, 2^128): cut toward zero
    {"two_to_127", 0x1p127L, 0x7f000000},
    {"largest_float", 0x1.fffffep127L, 0x7f7fffff},
    // The midpoint above the largest float: rounding would give infinity.
    {"largest_float_plus_half_ulp", 0x1.ffffffp127L, 0x7f7fffff},
    // The largest extended value below 2^128.
    {"just_below_2_to_128", 0x1.fffffffffffffffep127L, 0x7f7fffff},
    // Halfway between mantissas 1 (odd) and 2: rounding would give 2, the cut keeps 1.
    {"cut_at_a_tie", 0x1.000003p127L, 0x7f000001},
    {"cut_at_a_tie_negative", -0x1.000003p127L, 0xff000001},
    // ---- Just below 2^127 the value is rounded, so it can reach 2^127.
    {"rounds_up_to_2_to_127", 0x1.fffffffffffffffep126L, 0x7f000000},
    // Halfway between mantissas 1 and 2 of the binade below: to even.
    {"tie_below_2_to_127", 0x1.000003p126L, 0x7e800002},
    // ---- 2^128 and above: infinity
    {"two_to_128", 0x1p128L, 0x7f800000},
    {"minus_two_to_128", -0x1p128L, 0xff800000},
    {"largest_extended", std::numeric_limits<long double>::max(), 0x7f800000},
    // ---- The bottom
    {"smallest_normal", 0x1p-126L, 0x00800000},
    {"largest_subnormal", 0x1.fffffcp-127L, 0x007fffff},
    // 8388607.5 u: the tie between the largest subnormal (odd) and 2^-126 (even).
    {"subnormal_tie_to_smallest_normal", 0x1.fffffep-127L, 0x00800000},
    {"two_to_minus149", 0x1p-149L, 0x00000001},
    // 1.25 u rounds to 1 u; 1.5 u is a tie and goes to the even 2 u; 2.5 u goes to 2 u.
    {"one_and_a_quarter_units", 0x1.4p-149L, 0x00000001},
    {"one_and_a_half_units", 0x1.8p-149L, 0x00000002},
    {"two_and_a_half_units", 0x1.4p-148L, 0x00000002},
    // The largest extended value below 2^-149: zero, where nearest would give 1 u.
    {"just_below_2_to_minus149", 0x1.fffffffffffffffep-150L, 0x00000000},
    {"just_below_2_to_minus149_negative", -0x1.fffffffffffffffep-150L, 0x80000000},
    {"two_to_minus150", 0x1p-150L, 0x00000000},
    // The smallest extended subnormal.
    {"extended_subnormal", 0x1p-16445L, 0x00000000},
    {"extended_subnormal_negative", -0x1p-16445L, 0x80000000},
    {"zero", 0.0L, 0x00000000},
    {"minus_zero", -0.0L, 0x80000000},
    // ---- Unchanged
    {"infinity", std::numeric_limits<long double>::infinity(), 0x7f800000},
    {"minus_infinity", -std::numeric_limits<long double>::infinity(), 0xff800000},
    {"minus_nan", -std::numeric_limits<long double>::quiet_NaN(), 0xffc00000},
};

class Narrowing : public ::testing::TestWithParam<narrowing_case> {};

// None of the cases is reported: no trapped exception is raised, whatever the value.
TEST_P(Narrowing, GivesTheFloatAndRaisesNothingTrapped) {
  const narrowing_case &c = GetParam();
  tavrim::extended::clear_flags();
  const float f = tavrim::narrow_to_float(tavrim_test::to_extended(c.x));
  const unsigned raised = tavrim::extended::test_flags(trapped);
  EXPECT_EQ(bits_of(f), c.bits) << std::hex << "got 0x" << bits_of(f);
  EXPECT_EQ(raised, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Narrowing, ::testing::ValuesIn(narrowing_cases),
                         tavrim_test::row_name);

// decimal_to_float takes an integer route for numbers of at most 27 decimals (scale -27 to 0);
// it must give the float of the extended route bit for bit. The sweep covers every such scale
// with significands of 1 to 18 digits, and the quotients that are exact or that fall on a
// float's midpoint (where an inexact integer route would round the wrong way): k * 5^p over 10^p
// is k / 2^p, and float midpoints times 10^p are integers for small p.
TEST(DecimalRoutes, IntegerRouteGivesTheExtendedRoutesFloat) {
  std::mt19937_64 rng(20261222);
  std::uint64_t powers_of_five[28] = {1};
  for (int i = 1; i < 28; ++i)
    powers_of_five[i] = powers_of_five[i - 1] * 5; // 5^27 < 2^63
  int mismatches = 0;
  auto check = [&](std::uint64_t m, int scale, bool negative) {
    if (m == 0 || m >= 1000000000000000000ull)
      return;
    int digits = 0;
    for (std::uint64_t t = m; t != 0; t /= 10)
      ++digits;
    decimal_record r;
    r.negative = negative;
    r.significand = m;
    r.digits = digits;
    r.point_shift = digits + scale; // digits before the point: the scale is the exponent here
    r.exponent = 0;
    const float direct = tavrim::decimal_to_float(r);
    const float via_extended = tavrim::narrow_to_float(tavrim::decimal_to_extended(r));
    if (bits_of(direct) != bits_of(via_extended) && ++mismatches <= 10)
      ADD_FAILURE() << m << "e" << scale << ": " << std::hex << bits_of(direct) << " vs "
                    << bits_of(via_extended);
  };
  for (int scale = -27; scale <= 0; ++scale) {
    const int p = -scale;
    for (int i = 0; i < 20000; ++i) {
      const int digits = 1 + static_cast<int>(rng() % 18);
      std::uint64_t limit = 1;
      for (int d = 0; d < digits; ++d)
        limit *= 10;
      check(rng() % limit, scale, (rng() & 1) != 0);
      // Exact quotients: multiples of 5^p, so that M / 10^p = k / 2^p.
      if (p < 26) {
        const std::uint64_t k = rng() % (1000000000000000000ull / powers_of_five[p]);
        check(k * powers_of_five[p], scale, false);
      }
    }
  }
  // Float midpoints written exactly: (2j + 1) 2^(e - 24) for floats in [1, 2^24), times 10^p with
  // p >= the number of fractional bits.
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t j = (rng() % (1u << 23)) | (1u << 23); // a 24-bit significand
    const int fraction_bits = static_cast<int>(rng() % 25);    // the midpoint has f + 1 of them
    const int p = fraction_bits + 1;
    if (p > 27)
      continue;
    // midpoint = (2j + 1) / 2^(f + 1), times 10^p = (2j + 1) 5^p 2^(p - f - 1) = (2j + 1) 5^p.
    const tavrim_test::u128 m = static_cast<tavrim_test::u128>(2 * j + 1) * powers_of_five[p];
    if (m < 1000000000000000000ull)
      check(static_cast<std::uint64_t>(m), -p, (rng() & 1) != 0);
  }
  EXPECT_EQ(mismatches, 0);
}

// The quotient route on short numbers, m / 10^p (m < 10^15, p <= 15) as the double product of
// m and the double nearest 10^-p, must give the float of the extended route or decline. Its
// product lies within 3 units of its last place from the exact quotient, so it can only go wrong
// where the exact quotient lies a hair beside a float midpoint: those are made here, (j 5^p -+ r) /
// (2^t 10^p) beside the midpoint j / 2^(t + p) (j odd, 25 bits), a relative distance of r / (j
// 5^p), below 2^-54 for p = 13 with r = 1 and p = 14 with r = 1 or 3 (numbers below 1 of at most 14
// decimals). With r = 1 the tie to even falls on the exact value's side; with r = 3 on the
// other: there a route without the margin gives the wrong float. Each must be declined; random
// ones and exact midpoints must agree.
TEST(DecimalRoutes, ShortNumbersGiveTheExtendedRoutesFloatOrAreDeclined) {
  std::mt19937_64 rng(20261223);
  auto extended_route = [](std::uint64_t m, int p, bool negative) {
    decimal_record r;
    r.negative = negative;
    r.significand = m;
    r.digits = 15; // leading zeros counted: the same value below 18 digits
    r.point_shift = 15 - p;
    return tavrim::narrow_to_float(tavrim::decimal_to_extended(r));
  };
  int declined = 0, made = 0, mismatches = 0;
  const struct {
    int p;
    std::uint64_t r;
  } kinds[] = {{13, 1}, {14, 1}, {14, 3}};
  for (const auto &kind : kinds) {
    const int p = kind.p;
    std::uint64_t five_p = 1;
    for (int i = 0; i < p; ++i)
      five_p *= 5;
    for (int t = 12; t <= 14; ++t) {
      const std::uint64_t modulus = std::uint64_t{1} << t;
      std::uint64_t inverse = 1; // of 5^p modulo 2^t
      while ((inverse * five_p) % modulus != 1)
        inverse += 2;
      for (int i = 0; i < 2000; ++i) {
        const bool above = (rng() & 1) != 0; // the exact value above or below the midpoint
        const std::uint64_t residue = (above ? modulus - kind.r : kind.r) * inverse % modulus;
        const std::uint64_t j =
            (std::uint64_t{1} << 24) + residue + modulus * (rng() % ((1u << 24) >> t));
        if ((j & 1) == 0 || j >= (std::uint64_t{1} << 25))
          continue;
        const tavrim_test::u128 scaled = static_cast<tavrim_test::u128>(j) * five_p;
        const tavrim_test::u128 numerator = above ? scaled + kind.r : scaled - kind.r;
        const std::uint64_t m = static_cast<std::uint64_t>(numerator >> t);
        ASSERT_EQ(static_cast<tavrim_test::u128>(m) << t, numerator);
        ++made;
        float f = 0.0f;
        if (!tavrim::quotient_to_float(m, p, false, f))
          ++declined;
        else if (bits_of(f) != bits_of(extended_route(m, p, false)) && ++mismatches <= 10)
          ADD_FAILURE() << m << "e-" << p << " near a midpoint";
      }
    }
  }
  EXPECT_GT(made, 10000);
  EXPECT_EQ(declined, made) << "every double quotient that lands on a midpoint is declined";
  for (int i = 0; i < 1000000; ++i) {
    const int p = static_cast<int>(rng() % 16);
    const std::uint64_t m = rng() % 1000000000000000ull;
    const bool negative = (rng() & 1) != 0;
    float f = 0.0f;
    if (tavrim::quotient_to_float(m, p, negative, f) &&
        bits_of(f) != bits_of(extended_route(m, p, negative)) && ++mismatches <= 10)
      ADD_FAILURE() << m << "e-" << p;
  }
  // Exact float midpoints, (2j + 1) 2^-k written with k <= 8 decimals: both ways tie to even.
  for (int i = 0; i < 100000; ++i) {
    const int k = static_cast<int>(rng() % 9);
    const std::uint64_t j = (rng() % (1u << 24)) | (1u << 24) | 1; // odd, 25 bits: a midpoint
    std::uint64_t m = j;
    for (int d = 0; d < k; ++d)
      m *= 5; // j / 2^k = j 5^k / 10^k
    float f = 0.0f;
    if (tavrim::quotient_to_float(m, k, false, f) &&
        bits_of(f) != bits_of(extended_route(m, k, false)) && ++mismatches <= 10)
      ADD_FAILURE() << m << "e-" << k << " a midpoint";
  }
  EXPECT_EQ(mismatches, 0);
  float zero = 1.0f;
  ASSERT_TRUE(tavrim::quotient_to_float(0, 3, true, zero));
  EXPECT_EQ(bits_of(zero), 0x80000000u) << "no nonzero digit: zero of the written sign";
}

// The quotient route on longer numbers, m / 10^p with m < 10^18 and p <= 22, rounds m to a
// double first and multiplies it by the double nearest 10^-p, so its product lies up to 3 units
// of its last place from the exact quotient: it must give the float of the extended route or
// decline wherever it lies within 4 units of a float midpoint. The hard ones are made beside
// midpoints: floor(h 10^p) and the next integer for a float midpoint h, whose relative distance
// from h is about 1 / m (2^-50 to 2^-60 here, so on both sides of the margin); a route that
// declines only the products on a midpoint gives the wrong float for some of them. Random ones
// and the shortest texts of random doubles must agree, and most must be taken.
TEST(DecimalRoutes, LongNumbersGiveTheExtendedRoutesFloatOrAreDeclined) {
  std::mt19937_64 rng(20261225);
  auto extended_route = [](std::uint64_t m, int p, bool negative) {
    decimal_record r;
    r.negative = negative;
    r.significand = m;
    r.digits = 18; // leading zeros counted: the same value
    r.point_shift = 18 - p;
    return tavrim::narrow_to_float(tavrim::decimal_to_extended(r));
  };
  constexpr std::uint64_t limit = 1000000000000000000ull; // 10^18
  int declined = 0, taken = 0, mismatches = 0;
  auto check = [&](std::uint64_t m, int p, bool negative) {
    if (m >= limit)
      return;
    float f = 0.0f;
    if (!tavrim::quotient_to_float(m, p, negative, f)) {
      ++declined;
      return;
    }
    ++taken;
    if (bits_of(f) != bits_of(extended_route(m, p, negative)) && ++mismatches <= 10)
      ADD_FAILURE() << m << "e-" << p;
  };
  tavrim_test::u128 ten_to[23] = {1};
  for (int i = 1; i < 23; ++i)
    ten_to[i] = ten_to[i - 1] * 10;
  int near = 0;
  for (int i = 0; i < 400000; ++i) {
    const int p = static_cast<int>(rng() % 23);
    // h = (2j + 1) / 2^k, j of 24 bits, with h 10^p between 10^15 and 10^18.
    const std::uint64_t j = (rng() % (1u << 23)) | (1u << 23);
    const tavrim_test::u128 scaled = static_cast<tavrim_test::u128>(2 * j + 1) * ten_to[p];
    int k = 0;
    while (k < 127 && (scaled >> k) >= limit)
      ++k;
    k += static_cast<int>(rng() % 11); // m from about 10^15 to 10^18
    const tavrim_test::u128 below = scaled >> k;
    if (below == 0 || below >= limit)
      continue;
    ++near;
    const bool negative = (rng() & 1) != 0;
    check(static_cast<std::uint64_t>(below), p, negative);
    check(static_cast<std::uint64_t>(below) + 1, p, negative);
  }
  // The largest errors: m just above a power of two 2^k (k = 53 .. 59), halfway between two
  // doubles (its rounding off by half a unit of m's last place, 2^-53 of m), and a power 10^p
  // just above a power of two, or one whose nearest double 10^-p is furthest from it (p = 5,
  // 15, 17 and 21: 0.64 to 0.83 of 2^-53), so that the roundings add to nearly 3 units of the
  // product's last place; m is taken within one of its units of the nearest float midpoint
  // times 10^p (the errors stay below 2.5 units: a margin of 2 would do; the route keeps 4).
  const int steep[] = {1, 4, 5, 7, 10, 13, 15, 16, 17, 19, 21, 22};
  for (int i = 0; i < 200000; ++i) {
    const int p = steep[rng() % 12];
    const int k = 53 + static_cast<int>(rng() % 7);
    const std::uint64_t unit = std::uint64_t{1} << (k - 52);
    const std::uint64_t m0 = (std::uint64_t{1} << k) + rng() % (std::uint64_t{1} << (k - 4));
    const double q0 = static_cast<double>(m0) / static_cast<double>(ten_to[p]);
    const float f = static_cast<float>(q0);
    const double h = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 2 * f))) / 2;
    int e = 0;
    const auto odd = static_cast<std::uint64_t>(std::ldexp(std::frexp(h, &e), 26)); // 2j + 1
    e -= 26;                                                                        // h = odd 2^e
    if (e >= 0)
      continue;
    const tavrim_test::u128 m1 = (static_cast<tavrim_test::u128>(odd) * ten_to[p]) >> -e;
    const std::uint64_t base = (static_cast<std::uint64_t>(m1) & ~(unit - 1)) + unit / 2;
    for (const std::uint64_t m : {base - 1, base, base + 1, base - unit, base + unit})
      check(m, p, (rng() & 1) != 0);
    near += 5;
  }
  EXPECT_GT(near, 300000);
  const int near_declined = declined;
  EXPECT_GT(near_declined, 1000) << "midpoints within the margin are declined";
  EXPECT_GT(taken, 100000) << "and the others beside them taken";
  for (int i = 0; i < 1000000; ++i)
    check(rng() % limit, static_cast<int>(rng() % 23), (rng() & 1) != 0);
  // The shortest texts of doubles as tavrim-prep writes them: 17 significant digits.
  for (int i = 0; i < 200000; ++i)
    check(10000000000000000ull + rng() % 90000000000000000ull, static_cast<int>(rng() % 20), false);
  EXPECT_LT(declined - near_declined, 100) << "far from the midpoints nearly every one is taken";
  EXPECT_EQ(mismatches, 0);
}

} // namespace
