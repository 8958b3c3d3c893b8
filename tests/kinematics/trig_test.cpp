// The sine and cosine: the argument limit, the signalling NaN outside it, exact values, and
// accuracy against references.
#include "kinematics/trig.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "support/bits.h"

namespace {

using tavrim::extended;
using tavrim::extended_raw;
using tavrim::inside_argument_limit;
using tavrim::sin_cos;
using tavrim_test::bits_of;
using tavrim_test::double_from_bits;
using tavrim_test::extended_bits;

// In the x87 format the bits themselves are looked at; a wider long double is held to being a
// NaN here, and to raising an invalid operation when used, below.
void expect_signalling_nan(long double x) {
  ASSERT_TRUE(std::isnan(x));
  if (LDBL_MANT_DIG != 64)
    return;
  const extended_bits b = bits_of(x);
  EXPECT_EQ(b.sign_exponent & 0x7fffu, 0x7fffu);
  EXPECT_EQ(b.significand >> 63, 1u) << "integer bit";
  EXPECT_EQ((b.significand >> 62) & 1u, 0u) << "quiet bit";
  EXPECT_NE(b.significand & 0x3fffffffffffffffull, 0u) << "a zero payload would be an infinity";
}

struct limit_case {
  const char *name;
  std::uint64_t bits; // the angle as a double
  bool inside;
};

// The limit is the biased exponent 1076 (2^53): every double from 2^53 up is an even integer,
// so 2^53 - 1, the double just below it, is the largest angle accepted.
const limit_case limit_cases[] = {
    {"zero", 0x0000000000000000ull, true},
    {"negative_zero", 0x8000000000000000ull, true},
    {"smallest_subnormal", 0x0000000000000001ull, true},
    {"one", 0x3ff0000000000000ull, true},
    {"pi", 0x400921fb54442d18ull, true},
    {"largest_below_2_53", 0x433fffffffffffffull, true},          // 9007199254740991
    {"negative_largest_below_2_53", 0xc33fffffffffffffull, true}, // exponent field alone counts
    {"two_to_53", 0x4340000000000000ull, false},
    {"negative_two_to_53", 0xc340000000000000ull, false},
    {"next_above_2_53", 0x4340000000000001ull, false}, // 9007199254740994
    {"ten_to_22", 0x44b52d02c7e14af6ull, false},
    {"largest_double", 0x7fefffffffffffffull, false},
    {"plus_infinity", 0x7ff0000000000000ull, false},
    {"minus_infinity", 0xfff0000000000000ull, false},
    {"quiet_nan", 0x7ff8000000000000ull, false},
    {"negative_quiet_nan", 0xfff8000000000000ull, false},
    {"signalling_nan", 0x7ff0000000000001ull, false},
};

class ArgumentLimit : public testing::TestWithParam<limit_case> {};

TEST_P(ArgumentLimit, DecidesBySize) {
  const limit_case &c = GetParam();
  const double a = double_from_bits(c.bits);
  EXPECT_EQ(inside_argument_limit(a), c.inside);

  long double s = 0.0L, co = 0.0L;
  std::feclearexcept(FE_ALL_EXCEPT);
  sin_cos(a, s, co);
  // Inside, nothing the run traps is raised; outside, the values are only delivered.
  EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
  if (c.inside) {
    EXPECT_TRUE(std::isfinite(s));
    EXPECT_TRUE(std::isfinite(co));
    EXPECT_LE(std::fabs(s), 1.0L);
    EXPECT_LE(std::fabs(co), 1.0L);
  } else {
    expect_signalling_nan(s);
    expect_signalling_nan(co);
    // Using either value is an invalid operation: under the run's traps, "Domain".
    // (The factor is volatile: x * 1 may be folded away unless signalling NaNs are honoured.)
    volatile long double one = 1.0L;
    for (const long double v : {s, co}) {
      std::feclearexcept(FE_ALL_EXCEPT);
      volatile long double product = v * one;
      (void)product;
      EXPECT_NE(std::fetestexcept(FE_INVALID), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Angles, ArgumentLimit, testing::ValuesIn(limit_cases),
                         [](const testing::TestParamInfo<limit_case> &param) {
                           return std::string(param.param.name);
                         });

TEST(SignallingNan, QuietBitClear) { expect_signalling_nan(tavrim::signalling_nan()); }

// Where the sine and cosine are exact: the sign of a zero angle carries into its sine, and an
// angle so small that x^3/6 lies below half a unit of x gives x itself.
TEST(SinCos, ExactValues) {
  const struct {
    const char *name;
    std::uint64_t angle;
    long double sin, cos;
  } rows[] = {
      {"zero", 0x0000000000000000ull, 0.0L, 1.0L},
      {"negative_zero", 0x8000000000000000ull, -0.0L, 1.0L},
      {"smallest_subnormal", 0x0000000000000001ull, 0x1p-1074L, 1.0L},
      {"negative_two_to_minus_40", 0xbd70000000000000ull, -0x1p-40L, 1.0L},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    long double s, c;
    sin_cos(double_from_bits(r.angle), s, c);
    EXPECT_EQ(s, r.sin);
    EXPECT_EQ(std::signbit(s), std::signbit(r.sin));
    EXPECT_EQ(c, r.cos);
    EXPECT_EQ(std::signbit(c), std::signbit(r.cos));
  }
}

// Units in the last place of the extended format at x.
long double ulps_off(long double got, long double want) {
  int e;
  std::frexp(want, &e);
  return std::fabs(got - want) / std::ldexp(1.0L, e - 64);
}

// References: sine and cosine of the double angle, evaluated at 300 bits and written to 30
// digits (the literal is rounded once, to the nearest extended value). For pi and pi/2 they are
// the well-known pi - pi_d = 1.2246467991473531772e-16 and its half: the cube term adds nothing
// at this precision, and cos(pi_d) = -1 + 7.5e-33 and sin(pi_d / 2) = 1 - 1.9e-33 round to -1
// and 1. The tolerance of each row is in units of the extended format's last place.
TEST(SinCos, AccuracyAgainstReferences) {
  const struct {
    const char *name;
    double angle;
    long double sin, cos;
    long double ulps;
  } rows[] = {
      {"half", 0.5, 0.479425538604203000273287935216L, 0.877582561890372716116281582604L, 1},
      {"one", 1.0, 0.84147098480789650665250232163L, 0.540302305868139717400936607443L, 1},
      {"minus_three", -3.0, -0.141120008059867222100744802808L, -0.989992496600445457271572794731L,
       1},
      {"pi", 3.141592653589793, 1.22464679914735317722606593227e-16L, -1.0L, 1},
      {"half_pi", 1.5707963267948966, 1.0L, 6.12323399573676588613032966138e-17L, 1},
      {"two_pi", 6.283185307179586, -2.44929359829470635445213186455e-16L, 1.0L, 1},
      {"ten_to_minus_10", 1e-10, 1.00000000000000003643053064883e-10L, 1.0L, 1},
      {"hundred", 100.0, -0.50636564110975879365655761046L, 0.862318872287683934101938513951L, 1},
      // Large angles need the reduction by an accurate 2 pi.
      {"ten_to_15_and_a_half", 1000000000000000.5, 0.507167052484319212876828811824L,
       -0.861847771288159566313362054966L, 1},
      {"largest_inside_the_limit", 9007199254740991.0, -0.0139493245880329108421166764136L,
       -0.999902703438458406322545927232L, 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    long double s, c;
    sin_cos(r.angle, s, c);
    EXPECT_LE(ulps_off(s, r.sin), r.ulps) << static_cast<double>(ulps_off(s, r.sin));
    EXPECT_LE(ulps_off(c, r.cos), r.ulps) << static_cast<double>(ulps_off(c, r.cos));
  }
}

// The fields of an extended value held in a long double: its bytes where long double is the
// x87 format, else read off the wider format, which holds the value exactly. Not for NaNs.
extended_raw fields_of(long double x) {
  if (LDBL_MANT_DIG == 64) {
    const extended_bits b = bits_of(x);
    return {(b.sign_exponent >> 15) != 0, static_cast<std::uint16_t>(b.sign_exponent & 0x7fffu),
            b.significand};
  }
  if (x == 0.0L)
    return {std::signbit(x), 0, 0};
  int e;
  const long double m = std::frexp(std::fabs(x), &e); // [1/2, 1)
  return {std::signbit(x), static_cast<std::uint16_t>(e - 1 + 16383),
          static_cast<std::uint64_t>(std::ldexp(m, 64))};
}

// The extended overload against the long double one: the same bits on every path, nothing the
// run traps raised inside the limit, and outside it a signalling NaN that raises an invalid
// operation when used.
void expect_same_as_long_double(double a) {
  SCOPED_TRACE(testing::Message() << std::hexfloat << a);
  long double ls, lc;
  sin_cos(a, ls, lc);
  extended s, c;
  extended::clear_flags();
  sin_cos(a, s, c);
  const unsigned raised = extended::test_flags(tavrim::extended_flag::all);
  if (inside_argument_limit(a)) {
    EXPECT_EQ(raised, 0u);
    EXPECT_TRUE(s.raw() == fields_of(ls));
    EXPECT_TRUE(c.raw() == fields_of(lc));
    return;
  }
  for (const extended v : {s, c}) {
    const extended_raw r = v.raw();
    EXPECT_EQ(r.exponent, 0x7fffu);
    EXPECT_EQ(r.significand >> 62, 2u) << "integer bit set, quiet bit clear";
    EXPECT_NE(r.significand & 0x3fffffffffffffffull, 0u) << "a zero payload is an infinity";
    // The factor is volatile, so that x * 1 is not folded to x.
    volatile double one = 1.0;
    extended::clear_flags();
    const extended product = v * extended::from_double(one);
    EXPECT_NE(extended::test_flags(tavrim::extended_flag::invalid), 0u);
    (void)product;
  }
}

TEST(SinCosExtended, SameBitsAsLongDoubleOnEachPath) {
  const struct {
    const char *name;
    std::uint64_t angle;
  } rows[] = {
      {"zero", 0x0000000000000000ull},
      {"negative_zero", 0x8000000000000000ull},
      {"smallest_subnormal", 0x0000000000000001ull},
      {"just_below_two_to_minus_32", 0x3defffffffffffffull},
      {"two_to_minus_32", 0x3df0000000000000ull},
      {"half", 0x3fe0000000000000ull},
      {"minus_three", 0xc008000000000000ull},
      {"just_below_1024", 0x408fffffffffffffull},
      {"1024", 0x4090000000000000ull},
      {"largest_below_2_53", 0x433fffffffffffffull},
      {"two_to_53", 0x4340000000000000ull},
      {"minus_infinity", 0xfff0000000000000ull},
      {"quiet_nan", 0x7ff8000000000000ull},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    expect_same_as_long_double(double_from_bits(r.angle));
  }
  // The doubles next to multiples of pi/2, where the remainder is least (the table's first step
  // and the full-width remainder), below and above the short reduction's limit.
  for (const double turns : {1.0, 29.0, 651.0, 652.0, 1e6, 5e15}) {
    const double near = turns * 1.5707963267948966;
    for (const double a : {std::nextafter(near, 0.0), near, std::nextafter(near, 1e300)})
      expect_same_as_long_double(a);
  }
  // Seeded angles of every size inside the limit, either sign.
  std::mt19937_64 rng(2024);
  for (int i = 0; i < 20000; ++i) {
    const double m = std::ldexp(static_cast<double>(rng() >> 11), -53) + 0.5;
    const double a = std::ldexp(m, static_cast<int>(rng() % 93) - 40);
    expect_same_as_long_double((rng() & 1) != 0 ? -a : a);
  }
}

// The pair of a star's angles gives what two single calls give, bit for bit, with the two on any
// path each: zero and tiny (exact), the short reduction, the long one, outside the limit.
TEST(SinCosPair, SameBitsAsTwoSingleCalls) {
  const std::uint64_t angles[] = {
      0x0000000000000000ull, // zero
      0x8000000000000000ull, // negative zero
      0x3defffffffffffffull, // just below 2^-32: sin a is a
      0x3df0000000000000ull, // 2^-32: the short reduction's least angle
      0xbfe0000000000000ull, // -0.5
      0x400921fb54442d18ull, // the double nearest pi
      0x408fffffffffffffull, // just below 1024, the short reduction's limit
      0x4090000000000000ull, // 1024: the long reduction
      0x433fffffffffffffull, // the largest double below 2^53
      0x4340000000000000ull, // 2^53: outside the limit
      0xfff0000000000000ull, // minus infinity
      0x7ff8000000000000ull, // a quiet NaN
  };
  const auto expect_pair = [](double a, double b) {
    extended sa, ca, sb, cb, want_sa, want_ca, want_sb, want_cb;
    sin_cos(a, b, sa, ca, sb, cb);
    sin_cos(a, want_sa, want_ca);
    sin_cos(b, want_sb, want_cb);
    EXPECT_EQ(sa.raw(), want_sa.raw()) << a << " " << b;
    EXPECT_EQ(ca.raw(), want_ca.raw()) << a << " " << b;
    EXPECT_EQ(sb.raw(), want_sb.raw()) << a << " " << b;
    EXPECT_EQ(cb.raw(), want_cb.raw()) << a << " " << b;
  };
  for (const std::uint64_t a : angles)
    for (const std::uint64_t b : angles)
      expect_pair(double_from_bits(a), double_from_bits(b));
  // Seeded pairs as a star's right ascension (0 to 2 pi) and declination (-pi/2 to pi/2).
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> ra(0.0, 6.283185307179586), dec(-1.5707963, 1.5707963);
  for (int i = 0; i < 20000; ++i) {
    const double a = ra(rng);
    expect_pair(a, dec(rng));
  }
}
} // namespace
