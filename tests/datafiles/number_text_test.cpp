// One velocity -> its text with one decimal: the examples that fix the rule, the edges of the
// two paths (below 10^18 and from 10^18 up), and a seeded comparison with the exact reference.
#include "datafiles/number_text.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "kinematics/extended.h"
#include "support/bits.h"
#include "support/one_decimal_reference.h"
#include "support/row_name.h"
#include "support/wide_decimal.h"

namespace {

using tavrim::format_one_decimal;
using tavrim::number_text_capacity;
using tavrim_test::bits_of;
using tavrim_test::decimal;
using tavrim_test::double_from_bits;
using tavrim_test::float_from_bits;
using tavrim_test::one_decimal_reference;
using tavrim_test::u128;

// Formats v and checks that no exception the run traps was raised on the way.
std::string format(double v) {
  char text[number_text_capacity + 8];
  std::memset(text, '#', sizeof text);
  std::feclearexcept(FE_ALL_EXCEPT);
  tavrim::extended::clear_flags();
  const std::size_t n = format_one_decimal(v, text);
  EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
  EXPECT_EQ(tavrim::extended::test_flags(tavrim::extended_flag::invalid |
                                         tavrim::extended_flag::divide_by_zero |
                                         tavrim::extended_flag::overflow),
            0u);
  EXPECT_LE(n, number_text_capacity);
  EXPECT_EQ(text[n], '#') << "wrote past the length it returned";
  return std::string(text, n);
}

struct text_case {
  const char *name;
  std::uint32_t bits; // the float, widened exactly to double before formatting
  const char *text;
};

// Exact decimal values in the comments; N is ten times the magnitude, rounded half-even.
const text_case text_cases[] = {
    {"zero", 0x00000000, "0.0"},
    {"negative_zero", 0x80000000, "-0.0"}, // the sign bit alone gives the minus
    // 0.039999999105930328369140625: N = 0, but the sign stays.
    {"point_04", 0x3d23d70a, "0.0"},
    {"minus_point_04", 0xbd23d70a, "-0.0"},
    // Exact halfway products: 2.5, 7.5, 22.5, 47.5 go to the even neighbour.
    {"quarter_goes_down_to_even", 0x3e800000, "0.2"},      // 0.25
    {"three_quarters_goes_up_to_even", 0x3f400000, "0.8"}, // 0.75
    {"minus_2_25_goes_down_to_even", 0xc0100000, "-2.2"},  // -2.25
    {"four_75_goes_up_to_even", 0x40980000, "4.8"},        // 4.75
    {"two_and_a_half_is_no_tie", 0x40200000, "2.5"},       // 2.5: N = 25 exactly
    {"minus_12_3", 0xc144cccd, "-12.3"},                   // -12.30000019073486328125
    // The value held decides, not the decimal the file held.
    {"point_05_held_above", 0x3d4ccccd, "0.1"},     // 0.0500000007450580596923828125
    {"point_35_held_below", 0x3eb33333, "0.3"},     // 0.3499999940395355224609375
    {"point_95_held_below", 0x3f733333, "0.9"},     // 0.949999988079071044921875
    {"nine_95_held_below", 0x411f3333, "9.9"},      // 9.94999980926513671875
    {"nine_96_carries_to_ten", 0x411f5c29, "10.0"}, // 9.96000003814697265625: N = 100
    // Subnormals and the smallest normal are ordinary tiny values.
    {"smallest_subnormal", 0x00000001, "0.0"}, // 2^-149
    {"negative_smallest_subnormal", 0x80000001, "-0.0"},
    {"largest_subnormal", 0x007fffff, "0.0"},
    {"smallest_normal", 0x00800000, "0.0"}, // 2^-126
    // 999999984306749440 is the largest float below 10^18: N = 9999999843067494400 is above
    // 2^63, the last path where N is built from the whole product.
    {"largest_below_1e18", 0x5d5e0b6b, "999999984306749440.0"},
    {"negative_largest_below_1e18", 0xdd5e0b6b, "-999999984306749440.0"},
    // 1000000053026226176, the first float at or above 10^18, 19 digits: quotient by 10 is
    // 100000005302622617.6, rounded up; one zero follows.
    {"first_at_or_above_1e18", 0x5d5e0b6c, "1000000053026226180.0"},
    // 100000002004087734272: quotient by 1000 is 100000002004087734.272.
    {"1e20", 0x60ad78ec, "100000002004087734000.0"},
    // 340282346638528859811704183484516925440, 39 digits: quotient by 10^21 is
    // 340282346638528859.8117..., rounded up; 21 zeros follow. 41 and 42 characters.
    {"largest_float", 0x7f7fffff, "340282346638528860000000000000000000000.0"},
    {"negative_largest_float", 0xff7fffff, "-340282346638528860000000000000000000000.0"},
    // 99999996802856924650656260769173209088: the exact quotient by 10^20 is
    // 999999968028569246.5066, above one half; the quotient rounded to the extended format
    // (steps of 1/16 there) is ...246.5 exactly, which goes to the even ...246.
    {"quotient_rounded_twice", 0x7e967699, "99999996802856924600000000000000000000.0"},
    {"plus_infinity", 0x7f800000, "+INF"},
    {"minus_infinity", 0xff800000, "-INF"},
    {"plus_nan", 0x7fc00000, "+NAN"},
    {"minus_nan", 0xffc00000, "-NAN"},
    {"nan_with_payload", 0x7fe12345, "+NAN"},
};

class OneDecimal : public testing::TestWithParam<text_case> {};

TEST_P(OneDecimal, GivesExactText) {
  const text_case &c = GetParam();
  // Widening a quiet NaN or any other float is exact and raises nothing.
  const double v = static_cast<double>(float_from_bits(c.bits));
  EXPECT_EQ(format(v), c.text);
}

INSTANTIATE_TEST_SUITE_P(Examples, OneDecimal, testing::ValuesIn(text_cases),
                         tavrim_test::row_name);

TEST(OneDecimal, WidestTextsFillTheCapacity) {
  EXPECT_EQ(format(static_cast<double>(float_from_bits(0x7f7fffff))).size(), 41u);
  EXPECT_EQ(format(static_cast<double>(float_from_bits(0xff7fffff))).size(), 42u);
  EXPECT_GE(number_text_capacity, 42u);
}

// Doubles that no float widens to still take the path their bits choose, with no arithmetic
// that could trap: a signalling NaN is told by its bits.
TEST(OneDecimal, NanAndInfinityDoublesAreToldByTheirBits) {
  const struct {
    const char *name;
    std::uint64_t bits;
    const char *text;
  } rows[] = {
      {"signalling_nan", 0x7ff0000000000001ull, "+NAN"},
      {"negative_signalling_nan", 0xfff0000000000001ull, "-NAN"},
      {"quiet_nan_all_payload", 0x7fffffffffffffffull, "+NAN"},
      {"infinity", 0x7ff0000000000000ull, "+INF"},
      {"negative_infinity", 0xfff0000000000000ull, "-INF"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(format(double_from_bits(r.bits)), r.text);
  }
}

// ---- The reference -----------------------------------------------------------------------------

u128 power_of_ten(int n) {
  u128 p = 1;
  for (int i = 0; i < n; ++i)
    p *= 10;
  return p;
}

// The reference of the number text (support/one_decimal_reference.h), exact on both paths.
void expect_reference(std::uint32_t bits) {
  EXPECT_EQ(format(static_cast<double>(float_from_bits(bits))), one_decimal_reference(bits))
      << "bits 0x" << std::hex << bits;
}

// The reference gives every named row, so it is held to the same rule.
TEST(OneDecimal, ReferenceReproducesTheExamples) {
  for (const text_case &c : text_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(one_decimal_reference(c.bits), c.text);
  }
}

TEST(OneDecimal, MatchesTheReferenceOnSeededFloats) {
  std::mt19937 random(20240611u);
  for (int i = 0; i < 400000; ++i) {
    const auto bits = static_cast<std::uint32_t>(random());
    if (((bits >> 23) & 0xff) == 0xff)
      continue;
    expect_reference(bits);
    if (HasFailure())
      return;
  }
}

// Every float within two units of each power of ten from 1 to 10^38: where a digit carries,
// where the path changes at 10^18, and where the quotient's divisor grows.
TEST(OneDecimal, MatchesTheReferenceAroundPowersOfTen) {
  for (int n = 0; n <= 38; ++n) {
    const std::uint32_t bits =
        bits_of(static_cast<float>(static_cast<long double>(power_of_ten(n))));
    for (std::uint32_t b = bits - 2; b <= bits + 2; ++b) {
      SCOPED_TRACE(n);
      expect_reference(b);
    }
  }
}

// A quotient of 10^18 would need a float within half a unit of the quotient below a power of
// ten: within 5 * 10^(n-19) of 10^n, while floats there lie about 10^n / 2^24 apart. The largest
// float below each power shows there is none: its gap to the power is more than a whole unit of
// the quotient, so no rounding of the extended quotient can reach 10^18 either.
TEST(OneDecimal, NoFloatRoundsItsQuotientUpToTenToThe18) {
  for (int n = 19; n <= 38; ++n) {
    SCOPED_TRACE(n);
    const u128 p = power_of_ten(n);
    float below = static_cast<float>(static_cast<long double>(p));
    while (static_cast<u128>(below) >= p)
      below = std::nextafter(below, 0.0f);
    const u128 f = static_cast<u128>(below);
    const u128 unit = power_of_ten(n - 18);
    EXPECT_GT(p - f, unit);
    const std::string text = format(static_cast<double>(below));
    // n digits and ".0"; a carry to 10^18 would have given n + 1 digits.
    ASSERT_EQ(text.size(), static_cast<std::size_t>(n) + 2);
    expect_reference(bits_of(below));
  }
  // 10^39 lies above the largest float: nothing there to round.
}

} // namespace
