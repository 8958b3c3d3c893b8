// The galactic velocity transform: the fixed constants, the angle conversion, the direction
// matrix read back through a probing T, the worked table, and the rules of the three terms.
#include "kinematics/transform.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "datafiles/number_text.h"
#include "kinematics/extended.h"
#include "kinematics/trig.h"
#include "support/bits.h"
#include "support/star_values.h"

namespace {

using tavrim::compute_space_velocity;
using tavrim::declination_angle;
using tavrim::fixed_constants;
using tavrim::right_ascension_angle;
using tavrim::space_velocity;
using tavrim::star_record;
using tavrim::transform_constants;
using tavrim_test::bits_of;
using tavrim_test::float_from_bits;
using tavrim_test::star;
using ext = long double;

// Computes and checks that nothing the run traps was raised.
space_velocity compute(const star_record &s, const transform_constants &t = fixed_constants) {
  space_velocity v;
  std::feclearexcept(FE_ALL_EXCEPT);
  tavrim::extended::clear_flags();
  compute_space_velocity(s, t, v);
  EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
  EXPECT_EQ(tavrim::extended::test_flags(tavrim::extended_flag::invalid |
                                         tavrim::extended_flag::divide_by_zero |
                                         tavrim::extended_flag::overflow),
            0u);
  return v;
}

std::string shown(float v) {
  char text[tavrim::number_text_capacity];
  return std::string(text, tavrim::format_one_decimal(static_cast<double>(v), text));
}

// ---- The fixed constants ---------------------------------------------------------------------

TEST(FixedConstants, AreTheFloatsNearestTheirDecimals) {
  // Exact values of the floats in the comments; each lies within half a unit of its decimal.
  const struct {
    const char *name;
    float value;
    std::uint32_t bits;
  } rows[] = {
      {"T11", fixed_constants.T11, 0x3d89320e}, // 0.06699000298976898193359375
      {"T12", fixed_constants.T12, 0x3f5f6d33}, // 0.872759997844696044921875
      {"T13", fixed_constants.T13, 0x3ef7928e}, // 0.483539998531341552734375
      {"T21", fixed_constants.T21, 0x3efc471b}, // 0.4927299916744232177734375
      {"T22", fixed_constants.T22, 0xbee69446}, // -0.450349986553192138671875
      {"T23", fixed_constants.T23, 0x3f3e9ccb}, // 0.744579970836639404296875
      {"T31", fixed_constants.T31, 0xbf5e1b09}, // -0.867600023746490478515625
      {"T32", fixed_constants.T32, 0xbe40e411}, // -0.18837000429630279541015625
      {"T33", fixed_constants.T33, 0x3eeb9f56}, // 0.460200011730194091796875
      {"k", fixed_constants.k, 0x4097b2c0},     // 4.740570068359375
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(bits_of(r.value), r.bits);
  }
}

// T is orthogonal to the rounding of its five-digit elements. If the true matrix is orthogonal
// and each element was rounded by at most h = 0.000005, a row's squared norm is off from 1 by at
// most sum(2|x|h + h^2) and a dot product of two rows off from 0 by sum(|x|h + |y|h + h^2).
TEST(FixedConstants, TIsOrthogonalToItsFiveDigits) {
  const ext T[3][3] = {{0.06699L, 0.87276L, 0.48354L},
                       {0.49273L, -0.45035L, 0.74458L},
                       {-0.8676L, -0.18837L, 0.4602L}};
  const ext h = 0.000005L;
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 3; ++j) {
      SCOPED_TRACE(testing::Message() << "rows " << i + 1 << " and " << j + 1);
      ext dot = 0, bound = 0;
      for (int c = 0; c < 3; ++c) {
        dot += T[i][c] * T[j][c];
        bound += std::fabs(T[i][c]) * h + std::fabs(T[j][c]) * h + h * h;
      }
      const ext expected = i == j ? 1.0L : 0.0L;
      EXPECT_LE(std::fabs(dot - expected), bound);
    }
  }
  // Rows 2 and 3 fix row 1 as minus their cross product (U points away from the galactic
  // centre: positive toward 0 h and 6 h); its x component, 0.066994..., is 0.06699 at five
  // digits, and the other two agree with T12 and T13 within their rounding.
  const ext x = -(T[1][1] * T[2][2] - T[1][2] * T[2][1]);
  const ext y = -(T[1][2] * T[2][0] - T[1][0] * T[2][2]);
  const ext z = -(T[1][0] * T[2][1] - T[1][1] * T[2][0]);
  EXPECT_EQ(std::lround(x * 100000.0L), 6699);
  EXPECT_LE(std::fabs(y - T[0][1]), 4 * h);
  EXPECT_LE(std::fabs(z - T[0][2]), 4 * h);
  EXPECT_EQ(bits_of(fixed_constants.T11), bits_of(0.06699f));
}

// ---- The angle conversion --------------------------------------------------------------------

// The conversion written out: extended operands, left to right, rounded once to double, in the
// project's extended type (the x87 itself in an x87 build; held to it operation by operation
// elsewhere), since long double is another format on other machines.
double ra_written_out(float alpha) {
  using tavrim::extended;
  const extended hours = extended::from_float(alpha) * extended::from_float(15.0f);
  const extended turned = hours * extended::from_double(3.141592653589793);
  return (turned / extended::from_float(180.0f)).to_double();
}
double dec_written_out(float delta) {
  using tavrim::extended;
  const extended turned = extended::from_float(delta) * extended::from_double(3.141592653589793);
  return (turned / extended::from_float(180.0f)).to_double();
}

enum class angle_of { hours, degrees };

struct angle_case {
  angle_of input_kind; // alpha in hours through right_ascension_angle, or delta in degrees
  const char *name;
  std::uint32_t input; // float bits
  std::uint64_t angle; // radians, double bits
};

// Rows marked "double" are ones where evaluating in double instead of extended gives a
// neighbouring double: they show the extended evaluation.
const angle_case angle_cases[] = {
    {angle_of::hours, "zero", 0x00000000, 0x0000000000000000ull},
    {angle_of::hours, "negative_zero", 0x80000000, 0x8000000000000000ull},
    {angle_of::hours, "one_hour", 0x3f800000, 0x3fd0c152382d7365ull},
    // 45 pi / 180 is exact.
    {angle_of::hours, "three_hours_quarter_pi", 0x40400000, 0x3fe921fb54442d18ull},
    {angle_of::hours, "six_hours_half_pi", 0x40c00000, 0x3ff921fb54442d18ull},
    {angle_of::hours, "twelve_hours_pi", 0x41400000, 0x400921fb54442d18ull},
    {angle_of::hours, "seven_hours_double", 0x40e00000, 0x3ffd524fe24f89f1ull},
    {angle_of::hours, "thirteen_hours_double", 0x41500000, 0x400b3a259b49db85ull},
    {angle_of::hours, "fourteen_and_a_half", 0x41680000, 0x400e5e6505d26128ull},
    {angle_of::hours, "smallest_subnormal", 0x00000001, 0x3680c152382d7365ull},
    // 34404966521110528 h is the largest float whose angle stays below 2^53; the next float,
    // 34404968668594176 h, reaches it.
    {angle_of::hours, "last_inside_the_limit", 0x5af47645, 0x433ffffffb18c028ull},
    {angle_of::hours, "first_outside_the_limit", 0x5af47646, 0x434000000e4db24cull},
    // 15 FLT_MAX fits the extended range.
    {angle_of::hours, "largest_float", 0x7f7fffff, 0x47d0c152276c212dull},
    {angle_of::hours, "plus_infinity", 0x7f800000, 0x7ff0000000000000ull},
    {angle_of::hours, "minus_infinity", 0xff800000, 0xfff0000000000000ull},
    {angle_of::degrees, "zero", 0x00000000, 0x0000000000000000ull},
    // 90 pi_d is exact, and so is its quotient by 180.
    {angle_of::degrees, "ninety_half_pi", 0x42b40000, 0x3ff921fb54442d18ull},
    {angle_of::degrees, "minus_ninety", 0xc2b40000, 0xbff921fb54442d18ull},
    {angle_of::degrees, "forty_five", 0x42340000, 0x3fe921fb54442d18ull},
    {angle_of::degrees, "one_eighty_pi", 0x43340000, 0x400921fb54442d18ull},
    {angle_of::degrees, "nineteen_and_a_half", 0x419c0000, 0x3fd5c81e15d4af9dull},
    {angle_of::degrees, "thirteen_double", 0x41500000, 0x3fcd0ad2c7c63f7cull},
    {angle_of::degrees, "eighty_nine_double", 0x42b20000, 0x3ff8da7e39bae2a3ull},
    // 516074474194337792 degrees: the largest float whose angle stays below 2^53.
    {angle_of::degrees, "last_inside_the_limit", 0x5ce52ee0, 0x433fffffe285bf09ull},
    {angle_of::degrees, "first_outside_the_limit", 0x5ce52ee1, 0x4340000003222627ull},
    {angle_of::degrees, "largest_float", 0x7f7fffff, 0x4791df4690735697ull},
    {angle_of::degrees, "minus_infinity", 0xff800000, 0xfff0000000000000ull},
};

std::string angle_name(const testing::TestParamInfo<angle_case> &param) {
  return std::string(param.param.input_kind == angle_of::hours ? "hours_" : "degrees_") +
         param.param.name;
}

// Each conversion against its formula written out at extended precision and against the
// expected double.
class AngleConversion : public testing::TestWithParam<angle_case> {};
TEST_P(AngleConversion, IsTheExtendedConversion) {
  const angle_case &c = GetParam();
  const float v = float_from_bits(c.input);
  if (c.input_kind == angle_of::hours) {
    EXPECT_EQ(bits_of(right_ascension_angle(v)), c.angle);
    EXPECT_EQ(bits_of(ra_written_out(v)), c.angle);
  } else {
    EXPECT_EQ(bits_of(declination_angle(v)), c.angle);
    EXPECT_EQ(bits_of(dec_written_out(v)), c.angle);
  }
}
INSTANTIATE_TEST_SUITE_P(Angles, AngleConversion, testing::ValuesIn(angle_cases), angle_name);

TEST(AngleConversion, NanStaysNan) {
  EXPECT_TRUE(std::isnan(right_ascension_angle(float_from_bits(0x7fc00000))));
  EXPECT_TRUE(std::isnan(declination_angle(float_from_bits(0xffc00000))));
}

TEST(AngleConversion, MatchesTheWrittenOutConversionOnSeededFloats) {
  std::mt19937 random(7u);
  for (int i = 0; i < 200000; ++i) {
    const float v = float_from_bits(static_cast<std::uint32_t>(random()));
    if (std::isnan(v))
      continue;
    ASSERT_EQ(bits_of(right_ascension_angle(v)), bits_of(ra_written_out(v))) << bits_of(v);
    ASSERT_EQ(bits_of(declination_angle(v)), bits_of(dec_written_out(v))) << bits_of(v);
  }
}

// ---- The direction matrix, read back through a probing T -------------------------------------

// With T the identity and k = 1, a star of par = 1 turns compute_space_velocity into a reader of
// A: vel = 1 alone gives (A11, A21, A31); miua = 1 alone gives (A12, A22, 0), the zero being
// the missing row 3, column 2; miud = 1 alone gives (A13, A23, A33).
constexpr transform_constants identity_probe = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1};

struct direction {
  float A11, A12, A13, A21, A22, A23, A31, A33;
};

// The elements as given: sine and cosine at extended precision, each product rounded to float.
direction expected_direction(float alpha, float delta) {
  const ext a = ra_written_out(alpha), d = dec_written_out(delta);
  const ext sa = sinl(a), ca = cosl(a), sd = sinl(d), cd = cosl(d);
  return {static_cast<float>(ca * cd), static_cast<float>(-sa), static_cast<float>(-ca * sd),
          static_cast<float>(sa * cd), static_cast<float>(ca),  static_cast<float>(-sa * sd),
          static_cast<float>(sd),      static_cast<float>(cd)};
}

void expect_components(const space_velocity &v, float U, float V, float W) {
  EXPECT_EQ(bits_of(v.U), bits_of(U)) << v.U << " vs " << U;
  EXPECT_EQ(bits_of(v.V), bits_of(V)) << v.V << " vs " << V;
  EXPECT_EQ(bits_of(v.W), bits_of(W)) << v.W << " vs " << W;
}

TEST(DirectionMatrix, ReadsBackThroughTheIdentity) {
  const struct {
    const char *name;
    float alpha, delta;
  } rows[] = {
      {"origin", 0.0f, 0.0f},
      {"six_hours", 6.0f, 0.0f},
      {"pole", 0.0f, 90.0f},
      {"south_pole_at_noon", 12.0f, -90.0f},
      {"fourteen_and_a_half", 14.5f, 19.5f},
      {"late_and_south", 21.5f, -45.5f},
      {"beyond_24_hours", 30.25f, 100.0f},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const direction A = expected_direction(r.alpha, r.delta);
    // A zero element read back through a sum may lose its sign: +0 and -0 both read as +0.
    auto z = [](float x) { return x == 0.0f ? 0.0f : x; };
    expect_components(compute(star(r.alpha, r.delta, 1, 0, 0, 1), identity_probe), z(A.A11),
                      z(A.A21), z(A.A31));
    expect_components(compute(star(r.alpha, r.delta, 1, 1, 0, 0), identity_probe), z(A.A12),
                      z(A.A22), 0.0f);
    expect_components(compute(star(r.alpha, r.delta, 1, 0, 1, 0), identity_probe), z(A.A13),
                      z(A.A23), z(A.A33));
  }
}

// delta = 90 gives d = pi_d / 2, whose sine rounds to 1 and whose cosine is
// pi/2 - pi_d/2 = 6.123233995736766e-17: A31 = 1, and A33 and A11 are the float nearest that,
// 0x248d3132, tiny but not zero; the run goes on.
TEST(DirectionMatrix, DeclinationNinetyLeavesATinyCosine) {
  const float tiny_cosine = float_from_bits(0x248d3132);
  expect_components(compute(star(0, 90, 1, 0, 0, 1), identity_probe), tiny_cosine, 0.0f, 1.0f);
  expect_components(compute(star(0, 90, 1, 0, 1, 0), identity_probe), -1.0f, 0.0f, tiny_cosine);
  const space_velocity v = compute(star(0, 90, 1, 1, 1, 1));
  EXPECT_TRUE(std::isfinite(v.U) && std::isfinite(v.V) && std::isfinite(v.W));
}

// ---- The worked table ------------------------------------------------------------------------

struct worked_case {
  const char *name;
  float alpha, delta, par, miua, miud, vel;
  const char *V, *W; // as the velocity table shows them
};

const worked_case worked_cases[] = {
    {"radial_only", 0, 0, 0.1f, 0, 0, 10, "4.9", "-8.7"},
    {"proper_motion_in_ra", 0, 0, 1, 1, 0, 0, "-2.1", "-0.9"},
    {"proper_motion_in_dec", 0, 0, 1, 0, 1, 0, "3.5", "2.2"},
    {"all_terms", 14.5f, 19.5f, 0.2f, -0.5f, -0.8f, -5.2f, "-22.6", "-3.4"},
    {"small_parallax", 21.5f, 45.5f, 0.05f, 0.1f, 0.1f, -12, "-12.1", "1.4"},
};

class WorkedTable : public testing::TestWithParam<worked_case> {};

// V and W read no T11: any other T11 gives the same bits.
TEST_P(WorkedTable, GivesTheShownVAndWWhateverT11Holds) {
  const worked_case &c = GetParam();
  const star_record s = star(c.alpha, c.delta, c.par, c.miua, c.miud, c.vel);
  const space_velocity v = compute(s);
  EXPECT_EQ(shown(v.V), c.V);
  EXPECT_EQ(shown(v.W), c.W);
  for (const float T11 : {0.0f, -1.0f, 0.5f, 1e30f}) {
    SCOPED_TRACE(T11);
    transform_constants t = fixed_constants;
    t.T11 = T11;
    const space_velocity other = compute(s, t);
    EXPECT_EQ(bits_of(other.V), bits_of(v.V));
    EXPECT_EQ(bits_of(other.W), bits_of(v.W));
  }
}

INSTANTIATE_TEST_SUITE_P(Stars, WorkedTable, testing::ValuesIn(worked_cases),
                         [](const testing::TestParamInfo<worked_case> &param) {
                           return std::string(param.param.name);
                         });

// ---- The three terms -------------------------------------------------------------------------

// The three terms of one component, written out at extended precision.
struct terms {
  ext first, second, third;
};

terms component_terms(int row, const star_record &s, const transform_constants &t) {
  const direction A = expected_direction(s.alpha, s.delta);
  const ext T[3][3] = {{t.T11, t.T12, t.T13}, {t.T21, t.T22, t.T23}, {t.T31, t.T32, t.T33}};
  const ext *Ti = T[row];
  const ext k = t.k;
  terms r;
  r.first = ((Ti[0] * A.A11 + Ti[1] * A.A21) + Ti[2] * A.A31) * s.vel;
  r.second = ((Ti[0] * A.A12 + Ti[1] * A.A22) * (k * s.miua)) / s.par;
  r.third = (((Ti[0] * A.A13 + Ti[1] * A.A23) + Ti[2] * A.A33) * (k * s.miud)) / s.par;
  return r;
}

float component_of(const space_velocity &v, int row) {
  return row == 0 ? v.U : row == 1 ? v.V : v.W;
}

const star_record term_stars[] = {
    star(0, 0, 1, 1, 1, 1),
    star(14.5f, 19.5f, 0.2f, -0.5f, -0.8f, -5.2f),
    star(21.5f, 45.5f, 0.05f, 0.1f, 0.1f, -12),
    star(3.25f, -62.75f, 0.0123f, 0.75f, -1.5f, 301.5f),
    star(23.99f, -89.9f, 1e-3f, -3.7e-4f, 2.2e-4f, -0.25f),
};

// With no proper motion each component is its row of T applied to A's first column, times vel.
TEST(Terms, WithoutProperMotionOnlyTheFirstTermCounts) {
  for (const float par : {1.0f, 0.1f, -0.37f, 1e-30f}) {
    for (star_record s : term_stars) {
      SCOPED_TRACE(testing::Message() << s.alpha << " " << s.delta << " par " << par);
      s.par = par;
      s.miua = 0;
      s.miud = 0;
      const direction A = expected_direction(s.alpha, s.delta);
      const transform_constants &t = fixed_constants;
      auto row = [&](ext Ti1, ext Ti2, ext Ti3) {
        return static_cast<float>(((Ti1 * A.A11 + Ti2 * A.A21) + Ti3 * A.A31) * s.vel);
      };
      expect_components(compute(s), row(t.T11, t.T12, t.T13), row(t.T21, t.T22, t.T23),
                        row(t.T31, t.T32, t.T33));
    }
  }
}

// A negative parallax turns the sign of the second and third terms and leaves the first.
TEST(Terms, NegativeParallaxFlipsTheProperMotionTerms) {
  for (const star_record &s : term_stars) {
    SCOPED_TRACE(testing::Message() << s.alpha << " " << s.delta);
    star_record flipped = s;
    flipped.par = -s.par;
    const space_velocity v = compute(s), w = compute(flipped);
    for (int row = 0; row < 3; ++row) {
      SCOPED_TRACE(row);
      const terms t = component_terms(row, s, fixed_constants);
      EXPECT_EQ(bits_of(component_of(v, row)),
                bits_of(static_cast<float>((t.first + t.second) + t.third)));
      EXPECT_EQ(bits_of(component_of(w, row)),
                bits_of(static_cast<float>((t.first - t.second) - t.third)));
    }
    // Without radial velocity the whole component turns sign; without proper motion none.
    star_record no_radial = s, no_radial_flipped = flipped;
    no_radial.vel = no_radial_flipped.vel = 0;
    const space_velocity a = compute(no_radial), b = compute(no_radial_flipped);
    expect_components(b, -a.U, -a.V, -a.W);
    star_record still = s, still_flipped = flipped;
    still.miua = still.miud = still_flipped.miua = still_flipped.miud = 0;
    const space_velocity c = compute(still), d = compute(still_flipped);
    expect_components(d, c.U, c.V, c.W);
  }
}

// The component is (first + second) + third. A probe where the first two cancel exactly shows
// the order: at the origin with row 2 of T all ones and k = 1, V is 2^27 + (-2^27) + miud, which
// is miud exactly; adding the third term to the second first would round -2^27 + miud to the
// extended format (units of 2^-36 there) and leave an error far above a float unit of miud.
TEST(Terms, ComponentSumsLeftToRight) {
  constexpr transform_constants row_of_ones = {0, 0, 0, 1, 1, 1, 0, 0, 0, 1};
  const float miud = 1e-6f;
  const space_velocity v = compute(star(0, 0, 1, -0x1p27f, miud, 0x1p27f), row_of_ones);
  EXPECT_EQ(bits_of(v.V), bits_of(miud));
}

} // namespace

// ---- The faults of one star, in the order the operations raise them ----------------------------

#if defined(TAVRIM_EXTENDED_SOFTWARE)
// The software type's trap, set to record and let the computation go on, lists every trapped
// fault of a star in evaluation order. The run stops at the first; these stars raise a later
// one that comes earlier in the reason table (Domain before Divide by 0), so a stop that named
// the kind by the table from all the flags a star raised would name the wrong one.
std::vector<unsigned> trapped_in_order;

void record_trap(unsigned raised) { trapped_in_order.push_back(raised); }

TEST(FaultOrder, EveryTrappedFaultOfAStarComesInEvaluationOrder) {
  using tavrim::extended;
  namespace flag = tavrim::extended_flag;
  constexpr unsigned Z = flag::divide_by_zero, I = flag::invalid, O = flag::overflow;
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char *name;
    star_record s;
    std::vector<unsigned> faults;
  } rows[] = {
      // Each component: the second term divides a nonzero product by zero, the third 0 by 0.
      {"ZeroParMotion", star(0, 0, 0, 1, 0, 0), {Z, I, Z, I, Z, I}},
      // The other way round: 0 / 0 in the second term, nonzero / 0 in the third.
      {"ZeroParMotionInDelta", star(0, 0, 0, 0, 1, 0), {I, Z, I, Z, I, Z}},
      // inf / 0 raises nothing; the third term's 0 / 0 does.
      {"ZeroParInfMiua", star(0, 0, 0, inf, 0, 0), {I, I, I}},
      // U alone leaves the float range: the overflow of its store.
      {"TinyParOverflowsU", star(0, 0, 1.2e-38f, 1, 0, 0), {O}},
      // Outside the argument limit: sin a and cos a are signalling NaNs; A11's product raises
      // invalid first, then each of the five other elements made from them (A12 and A22 as
      // they are stored), and the components meet quiet NaNs only.
      {"InfiniteAlpha", star(inf, 0, 1, 0, 0, 0), {I, I, I, I, I, I}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    trapped_in_order.clear();
    extended::clear_flags();
    extended::set_traps(I | Z | O, record_trap);
    space_velocity v;
    compute_space_velocity(row.s, fixed_constants, v);
    extended::set_traps(0, nullptr);
    EXPECT_EQ(trapped_in_order, row.faults);
  }
}
#endif
