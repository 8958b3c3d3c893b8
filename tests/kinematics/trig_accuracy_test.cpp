// The sine and cosine held against MPFR and against the library's sinl and cosl (rounded to the
// 64-bit format where long double is wider) on the same angles: the worst error in extended ulps
// and the share of results that are correctly rounded, for the angles of catalogue stars, for
// the whole range of the short reduction, for the doubles nearest the points where the
// reduction and the table meet, and for the long reduction up to the argument limit with the
// doubles nearest multiples of pi/2 there. Each range prints its figures, library beside
// sin_cos.
#include "kinematics/trig.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/mpfr_value.h"

namespace {

// Right ascensions (hours) and declinations (degrees) turned to radians as the transform does.
double right_ascension_angle(float alpha) {
  return static_cast<double>(static_cast<long double>(alpha) * 15.0L * 3.14159265358979323846L /
                             180.0L);
}
double declination_angle(float delta) {
  return static_cast<double>(static_cast<long double>(delta) * 3.14159265358979323846L / 180.0L);
}

struct figures {
  std::uint64_t values = 0;
  std::uint64_t correctly_rounded = 0;
  double worst_ulps = 0;
  double worst_angle = 0;

  double share() const {
    return values == 0 ? 1.0 : static_cast<double>(correctly_rounded) / static_cast<double>(values);
  }
};

using tavrim_test::error_ulps;
using tavrim_test::mp;

// The same value with the same sign: no NaN is met here.
bool same_bits(long double a, long double b) {
  return a == b && std::signbit(a) == std::signbit(b);
}

// x rounded to the 64-bit format: itself where long double is that format.
long double to_extended(long double x) {
  mp v(64);
  mpfr_set_ld(*v, x, MPFR_RNDN);
  return mpfr_get_ld(*v, MPFR_RNDN);
}

struct comparison {
  figures library, ours;
  std::uint64_t differing = 0; // results in which sin_cos and the library differ
};

void note(figures &f, double angle, long double got, mpfr_ptr exact, long double rounded) {
  ++f.values;
  if (same_bits(got, rounded))
    ++f.correctly_rounded;
  const double e = error_ulps(got, exact);
  if (e > f.worst_ulps) {
    f.worst_ulps = e;
    f.worst_angle = angle;
  }
}

void measure(double angle, comparison &c) {
  mp x(53), s(320), co(320), rs(64), rc(64);
  mpfr_set_d(*x, angle, MPFR_RNDN);
  mpfr_sin_cos(*s, *co, *x, MPFR_RNDN);
  mpfr_set(*rs, *s, MPFR_RNDN);
  mpfr_set(*rc, *co, MPFR_RNDN);
  const long double want_s = mpfr_get_ld(*rs, MPFR_RNDN);
  const long double want_c = mpfr_get_ld(*rc, MPFR_RNDN);

  long double ours_s, ours_c;
  tavrim::sin_cos(angle, ours_s, ours_c);
  const long double x_ext = angle;
  const long double lib_s = to_extended(sinl(x_ext)), lib_c = to_extended(cosl(x_ext));

  note(c.ours, angle, ours_s, *s, want_s);
  note(c.ours, angle, ours_c, *co, want_c);
  note(c.library, angle, lib_s, *s, want_s);
  note(c.library, angle, lib_c, *co, want_c);
  c.differing += !same_bits(ours_s, lib_s);
  c.differing += !same_bits(ours_c, lib_c);
}

void print(const char *range, const comparison &c) {
  std::printf("  %-40s %7llu values | sinl/cosl: worst %.4f ulps, %.4f%% correctly rounded | "
              "sin_cos: worst %.4f ulps (at %a), %.4f%% correctly rounded | %llu differ\n",
              range, static_cast<unsigned long long>(c.ours.values), c.library.worst_ulps,
              100.0 * c.library.share(), c.ours.worst_ulps, c.ours.worst_angle,
              100.0 * c.ours.share(), static_cast<unsigned long long>(c.differing));
}

// A named set of angles, drawn when it is measured.
struct range {
  const char *name;
  std::function<std::vector<double>()> angles;
};

// Each range: sin_cos at least as good as the library on both counts, and within a hair of
// correct rounding.
template <std::size_t N> void hold_ranges(const range (&ranges)[N]) {
  for (const range &r : ranges) {
    SCOPED_TRACE(r.name);
    comparison c;
    for (const double a : r.angles())
      measure(a, c);
    print(r.name, c);
    EXPECT_LE(c.ours.worst_ulps, c.library.worst_ulps);
    EXPECT_GE(c.ours.share(), c.library.share());
    EXPECT_LT(c.ours.worst_ulps, 0.53);
    EXPECT_GE(c.ours.share(), 0.999);
  }
}

// The doubles nearest k * pi / (2^d) for k = 1 .. count, with their neighbours and negatives:
// for d = 1 the reduced angle is smallest and the sine or cosine itself is tiny.
std::vector<double> near_multiples(int divisor_log2, int count) {
  std::vector<double> out;
  mp pi(400), v(400), d(53);
  mpfr_const_pi(*pi, MPFR_RNDN);
  mpfr_div_2ui(*pi, *pi, static_cast<unsigned long>(divisor_log2), MPFR_RNDN);
  for (int k = 1; k <= count; ++k) {
    mpfr_mul_si(*v, *pi, k, MPFR_RNDN);
    mpfr_set(*d, *v, MPFR_RNDN);
    const double a = mpfr_get_d(*d, MPFR_RNDN);
    for (const double b : {std::nextafter(a, 0.0), a, std::nextafter(a, INFINITY)}) {
      out.push_back(b);
      out.push_back(-b);
    }
  }
  return out;
}

// Inside the short reduction (|a| < 1024) sin_cos must be at least as good as the library on
// both counts, and within a hair of correct rounding: the one rounding comes from a value within
// a small fraction of an ulp.
TEST(TrigAccuracy, ShortReductionBeatsTheLibrary) {
  std::mt19937_64 rng(0x7a5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const range ranges[] = {
      // alpha in [0, 24) h and delta in [-90, 90] deg, as the transform turns them to radians.
      {"catalogue right ascensions and declinations",
       [&] {
         std::vector<double> a;
         for (int i = 0; i < 40000; ++i) {
           a.push_back(right_ascension_angle(static_cast<float>(24.0 * unit(rng))));
           a.push_back(declination_angle(static_cast<float>(180.0 * unit(rng) - 90.0)));
         }
         return a;
       }},
      // Log-uniform magnitudes over the whole short range, both signs.
      {"2^-32 to 1024, log-uniform",
       [&] {
         std::vector<double> a;
         for (int i = 0; i < 40000; ++i) {
           const double m = std::exp2(-32.0 + 42.0 * unit(rng));
           a.push_back(std::fmin(m, std::nextafter(1024.0, 0.0)) * (i % 2 ? -1 : 1));
         }
         return a;
       }},
      // Multiples of pi/2 below 1024: the sine or cosine is tiny, every bit of the reduced
      // angle shows (651 pi/2 is the last below 1024).
      {"nearest multiples of pi/2 below 1024", [] { return near_multiples(1, 651); }},
      // Multiples of pi/128: reduced angles all over the table.
      {"nearest multiples of pi/128 below 1024", [] { return near_multiples(7, 4000); }},
      // The table's points j/64 (j = 1 .. 50) and the doubles nearest them plus a quarter,
      // half and three quarter turn: the step within the table is zero or all but zero.
      {"table points j/64 plus quarter turns",
       [] {
         std::vector<double> a;
         mp pi(400), v(400), d(53);
         mpfr_const_pi(*pi, MPFR_RNDN);
         for (int q = 0; q < 4; ++q) {
           for (int j = 1; j <= 50; ++j) {
             mpfr_mul_si(*v, *pi, q, MPFR_RNDN);
             mpfr_div_2ui(*v, *v, 1, MPFR_RNDN);
             mpfr_add_d(*v, *v, j / 64.0, MPFR_RNDN);
             mpfr_set(*d, *v, MPFR_RNDN);
             const double t = mpfr_get_d(*d, MPFR_RNDN);
             for (const double b : {std::nextafter(t, 0.0), t, std::nextafter(t, INFINITY)})
               a.push_back(b);
           }
         }
         return a;
       }},
  };
  hold_ranges(ranges);
}

// alpha = 2/pi 2^k at 1200 bits: x = m 2^k gives x 2/pi = m alpha.
void set_alpha(mpfr_ptr alpha, int k) {
  mpfr_const_pi(alpha, MPFR_RNDN);
  mpfr_ui_div(alpha, 2, alpha, MPFR_RNDN);
  mpfr_mul_2si(alpha, alpha, k, MPFR_RNDN);
}

// The denominators q below 2^53 of the convergents of alpha's continued fraction, ascending:
// q(i) = a(i) q(i - 1) + q(i - 2). They are the best approximations: no m below the next
// denominator brings m alpha nearer to an integer than q does.
std::vector<double> convergent_denominators(int k) {
  mp alpha(1200), rest(1200), term(1200);
  set_alpha(*alpha, k);
  std::vector<double> q_list;
  double q_prev = 0, q = 1; // exact: every q below 2^53
  mpfr_set(*rest, *alpha, MPFR_RNDN);
  for (;;) {
    mpfr_floor(*term, *rest);
    mpfr_sub(*rest, *rest, *term, MPFR_RNDN);
    if (mpfr_zero_p(*rest))
      break;
    mpfr_ui_div(*rest, 1, *rest, MPFR_RNDN);
    mpfr_floor(*term, *rest);
    const double a = mpfr_get_d(*term, MPFR_RNDN);
    if (a > (0x1p53 - q_prev) / q)
      break;
    const double next = a * q + q_prev;
    q_prev = q;
    q = next;
    q_list.push_back(q);
  }
  return q_list;
}

// The doubles of one binade 2^(52 + k) .. 2^(53 + k) that come nearest to multiples of pi/2:
// the multiples of the last convergent denominators within m = 2^52 .. 2^53, each with its
// neighbours and its negative.
std::vector<double> near_multiples_in_binade(int k, int convergents) {
  const std::vector<double> q_list = convergent_denominators(k);
  std::vector<double> out;
  const double lowest = 0x1p52, highest = 0x1p53;
  const int first = static_cast<int>(q_list.size()) - convergents;
  for (int i = first < 0 ? 0 : first; i < static_cast<int>(q_list.size()); ++i) {
    const double d = q_list[static_cast<std::size_t>(i)];
    double m = std::ceil(lowest / d) * d;
    for (int j = 0; j < 3 && m < highest; ++j, m += d) {
      const double x = std::ldexp(m, k);
      for (const double b : {std::nextafter(x, 0.0), x, std::nextafter(x, INFINITY)}) {
        if (b >= 1024.0 && b < 0x1p53) {
          out.push_back(b);
          out.push_back(-b);
        }
      }
    }
  }
  return out;
}

// From 1024 up to the argument limit the long reduction answers, as close to correct rounding
// as the short one, and never worse than the library on either count.
TEST(TrigAccuracy, LongReductionBeatsTheLibrary) {
  std::mt19937_64 rng(0x1024);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const range ranges[] = {
      {"1024 to 2^53, log-uniform",
       [&] {
         std::vector<double> a = {1024.0, -1024.0, std::nextafter(0x1p53, 0.0)};
         for (int i = 0; i < 40000; ++i) {
           const double m = std::exp2(10.0 + 43.0 * unit(rng));
           a.push_back(std::fmin(m, std::nextafter(0x1p53, 0.0)) * (i % 2 ? -1 : 1));
         }
         return a;
       }},
      // Every binade of the long reduction: the remainder is as small as these doubles allow,
      // down to about 2^-61, and every bit of the reduction shows.
      {"nearest multiples of pi/2, 1024 to 2^53",
       [] {
         std::vector<double> a;
         for (int k = -42; k <= 0; ++k)
           for (const double b : near_multiples_in_binade(k, 4))
             a.push_back(b);
         return a;
       }},
      // Integers near the limit, where a double's last place is 1.
      {"integers below 2^53",
       [] {
         std::vector<double> a;
         for (int i = 1; i <= 2000; ++i)
           a.push_back(0x1p53 - i);
         return a;
       }},
  };
  hold_ranges(ranges);
}

// The long reduction keeps three words of the fraction of a quarter turn below its leading bit,
// which holds while the fraction lies above 2^-62. For every m below 2^53 m alpha lies no nearer
// to an integer than q alpha for the last convergent denominator q: a bound for every double
// of the binade, not a sample.
TEST(TrigAccuracy, LeastRemainderOfTheLongReduction) {
  double least = 1.0;
  for (int k = -42; k <= 0; ++k) {
    mp alpha(1200), product(1200), nearest(1200);
    set_alpha(*alpha, k);
    mpfr_mul_d(*product, *alpha, convergent_denominators(k).back(), MPFR_RNDN);
    mpfr_round(*nearest, *product);
    mpfr_sub(*product, *product, *nearest, MPFR_RNDN);
    least = std::fmin(least, std::fabs(mpfr_get_d(*product, MPFR_RNDN)));
  }
  std::printf("  least remainder from 1024 to 2^53: %a quarter turns\n", least);
  EXPECT_GT(least, 0x1p-62);
}

// The edges of the paths, each against MPFR: the last angle whose sine rounds to itself and the
// first that goes through the reduction, the last inside the short reduction, the first of the
// long one and the last inside the limit. Each result is correctly rounded.
TEST(TrigAccuracy, EdgesOfThePaths) {
  const struct {
    const char *name;
    double angle;
  } rows[] = {
      // Below 2^-32, a^2/2 < 2^-65: sin a rounds to a and cos a to 1.
      {"just_below_two_to_minus_32", std::nextafter(0x1p-32, 0.0)},
      {"two_to_minus_32", 0x1p-32},
      {"negative_two_to_minus_32", -0x1p-32},
      // Above 1/128 the reduced angle is taken from the first table step, 1/64.
      {"one_over_128", 0x1p-7},
      {"just_above_one_over_128", std::nextafter(0x1p-7, 1.0)},
      {"just_below_1024", std::nextafter(1024.0, 0.0)},
      {"negative_just_below_1024", -std::nextafter(1024.0, 0.0)},
      // From 1024 the long reduction; the last double inside the limit.
      {"1024", 1024.0},
      {"negative_1024", -1024.0},
      {"largest_inside_the_limit", std::nextafter(0x1p53, 0.0)},
      // The double nearest pi/4, where the reduction by pi/2 changes sides.
      {"pi_over_4", 0.7853981633974483},
      // 3/128 and 101/128 lie exactly halfway between table steps: the step is rounded up
      // and the remainder is exactly -1/128, the largest the polynomials take.
      {"three_over_128", 0x1.8p-6},
      {"negative_three_over_128", -0x1.8p-6},
      {"one_hundred_and_one_over_128", 101.0 / 128.0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    comparison c;
    measure(r.angle, c);
    EXPECT_EQ(c.ours.correctly_rounded, 2u) << "worst " << c.ours.worst_ulps << " ulps";
  }
}

// Inside the argument limit nothing but inexact and underflow may be raised: the run traps
// invalid operation, division by zero and overflow. Both the x87 and the SSE flags are looked at,
// over catalogue angles, the whole short reduction, the points where the sine or cosine is tiny
// and the long reduction.
TEST(TrigAccuracy, RaisesNothingTrappedInsideTheLimit) {
  std::mt19937_64 rng(0xfe);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> angles = near_multiples(1, 651);
  for (int i = 0; i < 100000; ++i) {
    angles.push_back(right_ascension_angle(static_cast<float>(24.0 * unit(rng))));
    angles.push_back(declination_angle(static_cast<float>(180.0 * unit(rng) - 90.0)));
    angles.push_back(std::exp2(-40.0 + 50.0 * unit(rng)) * (i % 2 ? -1 : 1));
    angles.push_back(std::exp2(10.0 + 43.0 * unit(rng)) * (i % 2 ? -1 : 1));
  }
  angles.insert(angles.end(), {0.0, -0.0, 0x1p-1074, std::nextafter(0x1p53, 0.0), 0x1.8p-6});
  long double sum = 0.0L;
  std::feclearexcept(FE_ALL_EXCEPT);
  for (const double a : angles) {
    ASSERT_LT(std::fabs(a), 0x1p53);
    long double s, c;
    tavrim::sin_cos(a, s, c);
    sum += s * c; // the results are used as the run uses them
  }
  EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
  EXPECT_TRUE(std::isfinite(sum));
}

} // namespace
