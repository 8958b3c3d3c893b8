// The draws: the generator against published values, the logarithm against the library's, the
// deviates' bits the same on every machine, their distribution, the Cholesky factor's checks and
// the covariance of the draws.
#include "uncertainty/draws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using tavrim_draws::draw_factor;
using tavrim_draws::factor_fault;
using tavrim_draws::factorise;
using tavrim_draws::normal_source;
using tavrim_draws::star_errors;

std::uint64_t bits_of(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// FNV-1a over the patterns' bytes from the low one up, whatever the machine's byte order.
struct digest {
  std::uint64_t h = 0xcbf29ce484222325u;
  void add(std::uint64_t v) {
    for (int k = 0; k < 8; ++k) {
      h ^= (v >> (8 * k)) & 0xffu;
      h *= 0x100000001b3u;
    }
  }
};

struct philox_case {
  const char *name;
  std::uint64_t counter[4];
  std::uint64_t key[2];
  std::uint64_t expected[4];
};

// The first three are the known answers that Random123 publishes for Philox4x64-10 (zeros, all
// ones, the digits of pi); the last is one the draws use (key: a seed and the draws' stream).
// All four as numpy 1.24's Philox gives them, which adds one to its counter before a block:
//   /usr/bin/python3 -c "import numpy as n; print([hex(x) for x in n.random.Philox(key=n.array(
//   KEY, dtype=n.uint64), counter=n.array(COUNTER_LESS_ONE, dtype=n.uint64)).random_raw(4)])"
const philox_case philox_cases[] = {
    {"zeros",
     {0, 0, 0, 0},
     {0, 0},
     {0x16554d9eca36314cu, 0xdb20fe9d672d0fdcu, 0xd7e772cee186176bu, 0x7e68b68aec7ba23bu}},
    {"all_ones",
     {0xffffffffffffffffu, 0xffffffffffffffffu, 0xffffffffffffffffu, 0xffffffffffffffffu},
     {0xffffffffffffffffu, 0xffffffffffffffffu},
     {0x87b092c3013fe90bu, 0x438c3c67be8d0224u, 0x9cc7d7c69cd777b6u, 0xa09caebf594f0ba0u}},
    {"pi",
     {0x243f6a8885a308d3u, 0x13198a2e03707344u, 0xa4093822299f31d0u, 0x082efa98ec4e6c89u},
     {0x452821e638d01377u, 0xbe5466cf34e90c6cu},
     {0xa528f45403e61d95u, 0x38c72dbd566e9788u, 0xa5a1610e72fd18b5u, 0x57bd43b5e52b7fe6u}},
    {"a_draw",
     {7, 3, 1, 0},
     {12345, 0x746176726d647277u},
     {0xf423e58bc78884bdu, 0x9b8fbc256f93da97u, 0xef579a84f909ce13u, 0x55b0a3b7e86d5cbfu}},
};

TEST(Philox, KnownAnswers) {
  for (const philox_case &c : philox_cases) {
    SCOPED_TRACE(c.name);
    const tavrim_draws::philox_block b = tavrim_draws::philox4x64_10(c.counter, c.key);
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(b.word[k], c.expected[k]) << "word " << k;
  }
}

// The logarithm: exact where the value is, within 2 units in the last place of the library's
// elsewhere: across the reduction's seam at sqrt(2), at the ends of the polar method's range
// (2^-103 .. 1), for subnormals and for numbers above 1.
TEST(Logarithm, AgainstTheLibrary) {
  EXPECT_EQ(bits_of(tavrim_draws::log_of(1.0)), bits_of(0.0));
  struct point {
    const char *name;
    double x;
  } points[] = {
      {"half", 0.5},
      {"just_below_one", 1 - 0x1p-53},
      {"just_above_one", 1 + 0x1p-52},
      {"below_sqrt2", 1.4142135623730949},
      {"at_sqrt2", 1.4142135623730951},
      {"below_sqrt_half", 0.70710678118654746},
      {"polar_least", 0x1p-103},
      {"smallest_normal", 0x1p-1022},
      {"subnormal", 0x1.8p-1060},
      {"least_subnormal", 0x1p-1074},
      {"large", 1e300},
      {"e", 2.718281828459045},
  };
  const auto check = [](double x) {
    const double want = std::log(x);
    const double got = tavrim_draws::log_of(x);
    const double ulp = std::fabs(std::nextafter(want, 0.0) - want);
    EXPECT_LE(std::fabs(got - want), 2 * ulp) << x;
  };
  for (const point &p : points) {
    SCOPED_TRACE(p.name);
    check(p.x);
  }
  std::mt19937_64 g(5);
  for (int i = 0; i < 200000; ++i) {
    const double x = std::ldexp(static_cast<double>(g() >> 11) * 0x1p-53 + 0x1p-54,
                                -static_cast<int>(g() % 104));
    check(x);
  }
}

// The deviates' bits: what this machine gives must be what every machine gives (the cross
// builds run this test under qemu). 4 values each of 200 draws of 50 stars, seed 1, and a few
// written out so that a difference shows where it is.
TEST(NormalSource, SameBitsOnEveryMachine) {
  normal_source first(1, 1, 1);
  const std::uint64_t head[4] = {bits_of(first.next()), bits_of(first.next()),
                                 bits_of(first.next()), bits_of(first.next())};
  // The polar method on numpy's Philox blocks in Python (with the library's log) gives these four
  // too: 0.45644599814786446, -1.1825953364416957, 0.17598829264328855, 0.019076389467883502.
  const std::uint64_t head_expected[4] = {0x3fdd3669469bd992u, 0xbff2ebe91666b50bu,
                                          0x3fc686c8ccb0dee1u, 0x3f9388c2d38fafa6u};
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(head[k], head_expected[k]) << std::hex << "deviate " << k << ": " << head[k];
  digest d;
  for (std::uint64_t star = 1; star <= 50; ++star)
    for (std::uint64_t draw = 1; draw <= 200; ++draw) {
      normal_source z(1, star, draw);
      for (int k = 0; k < 4; ++k)
        d.add(bits_of(z.next()));
    }
  EXPECT_EQ(d.h, 0xf21316a80ac16396u) << std::hex << d.h;
}

// A draw's deviates depend on its seed, star and draw alone: made in another order, or with
// other draws between, they are the same; another seed, star or draw gives others.
TEST(NormalSource, DependsOnSeedStarAndDrawAlone) {
  const auto four = [](std::uint64_t seed, std::uint64_t star, std::uint64_t draw) {
    normal_source z(seed, star, draw);
    std::vector<std::uint64_t> v;
    for (int k = 0; k < 4; ++k)
      v.push_back(bits_of(z.next()));
    return v;
  };
  const auto a = four(9, 1000, 7);
  normal_source other(9, 1000, 6);
  for (int k = 0; k < 100; ++k)
    other.next();
  EXPECT_EQ(four(9, 1000, 7), a);
  EXPECT_NE(four(10, 1000, 7), a);
  EXPECT_NE(four(9, 1001, 7), a);
  EXPECT_NE(four(9, 1000, 8), a);
}

// The distribution: a million deviates have the standard normal's mean, variance, fourth
// moment and share below -1 and beyond +-3, each within five of its standard errors (a fault in
// the transform, as a factor 2 lost or a uniform that is not, moves one by hundreds).
TEST(NormalSource, StandardNormal) {
  const int n = 1000000;
  double s1 = 0, s2 = 0, s4 = 0;
  int below = 0, beyond3 = 0;
  for (int i = 0; i < n / 4; ++i) {
    normal_source z(3, static_cast<std::uint64_t>(i / 100 + 1),
                    static_cast<std::uint64_t>(i % 100 + 1));
    for (int k = 0; k < 4; ++k) {
      const double x = z.next();
      s1 += x;
      s2 += x * x;
      s4 += x * x * x * x;
      below += x < -1;
      beyond3 += std::fabs(x) > 3;
    }
  }
  const double m = s1 / n, v = s2 / n, k4 = s4 / n;
  EXPECT_LT(std::fabs(m), 5 / std::sqrt(n));
  EXPECT_LT(std::fabs(v - 1), 5 * std::sqrt(2.0 / n));   // var of x^2: 2
  EXPECT_LT(std::fabs(k4 - 3), 5 * std::sqrt(96.0 / n)); // var of x^4: 105 - 9
  const double p = 0.15865525393145707;                  // Phi(-1)
  EXPECT_LT(std::fabs(below / double(n) - p), 5 * std::sqrt(p * (1 - p) / n));
  const double p3 = 0.0026997960632601866; // P(|x| > 3)
  EXPECT_LT(std::fabs(beyond3 / double(n) - p3), 5 * std::sqrt(p3 * (1 - p3) / n));
}

struct factor_case {
  const char *name;
  star_errors errors;
  factor_fault fault;
  int which;
};

const factor_case factor_cases[] = {
    {"uncorrelated", {{0.1, 0.2, 0.3, 1.0}, 0, 0, 0}, factor_fault::none, -1},
    {"gaia_like", {{0.02, 0.03, 0.025, 0.9}, 0.3, -0.2, 0.1}, factor_fault::none, -1},
    {"near_singular", {{1, 1, 1, 1}, 0.999999, 0.999999, 0.999999}, factor_fault::none, -1},
    {"parallax_error_zero", {{0, 0.2, 0.3, 1}, 0, 0, 0}, factor_fault::error_not_positive, 0},
    {"pmdec_error_negative", {{0.1, 0.2, -0.3, 1}, 0, 0, 0}, factor_fault::error_not_positive, 2},
    {"rv_error_zero", {{0.1, 0.2, 0.3, 0}, 0, 0, 0}, factor_fault::error_not_positive, 3},
    {"error_nan", {{0.1, NAN, 0.3, 1}, 0, 0, 0}, factor_fault::error_not_positive, 1},
    {"error_infinite", {{0.1, 0.2, INFINITY, 1}, 0, 0, 0}, factor_fault::error_not_positive, 2},
    {"correlation_above_one", {{1, 1, 1, 1}, 1.0000001, 0, 0}, factor_fault::correlation_range, 4},
    {"correlation_below_minus_one", {{1, 1, 1, 1}, 0, 0, -1.5}, factor_fault::correlation_range, 6},
    {"correlation_nan", {{1, 1, 1, 1}, 0, NAN, 0}, factor_fault::correlation_range, 5},
    // A correlation of exactly 1: the matrix is singular, its second pivot zero.
    {"correlation_one", {{1, 1, 1, 1}, 1, 0, 0}, factor_fault::not_positive_definite, -1},
    // Each correlation within [-1, 1], the three together impossible: the determinant
    // 1 - 3(0.8^2) - 2(0.8^3) < 0, so the third pivot is negative.
    {"three_inconsistent", {{1, 1, 1, 1}, 0.8, 0.8, -0.8}, factor_fault::not_positive_definite, -1},
};

TEST(Factorise, Checks) {
  for (const factor_case &c : factor_cases) {
    SCOPED_TRACE(c.name);
    draw_factor f;
    int which = -2;
    EXPECT_EQ(factorise(c.errors, f, which), c.fault);
    EXPECT_EQ(which, c.which);
    if (c.fault != factor_fault::none)
      continue;
    // L L^T is the correlation matrix.
    const double r12 = f.L21, r13 = f.L31, r23 = f.L31 * f.L21 + f.L32 * f.L22;
    EXPECT_NEAR(r12, c.errors.parallax_pmra, 1e-15);
    EXPECT_NEAR(r13, c.errors.parallax_pmdec, 1e-15);
    EXPECT_NEAR(r23, c.errors.pmra_pmdec, 1e-12);
    EXPECT_NEAR(f.L21 * f.L21 + f.L22 * f.L22, 1, 1e-15);
    EXPECT_NEAR(f.L31 * f.L31 + f.L32 * f.L32 + f.L33 * f.L33, 1, 1e-12);
  }
}

// The sample mean and covariance of 400,000 draws reproduce the star's: every element within
// five of its standard errors (for an element, sqrt((C_ij^2 + C_ii C_jj) / n); for a mean,
// sqrt(C_ii / n)). Two stars: Gaia-like correlations, and strong ones near singular.
TEST(DrawValues, CovarianceOfTheDraws) {
  const star_errors stars[] = {{{0.05, 0.06, 0.04, 1.2}, 0.25, -0.4, 0.15},
                               {{1.0, 2.0, 0.5, 3.0}, 0.95, -0.9, -0.85}};
  for (const star_errors &e : stars) {
    draw_factor f;
    int which = 0;
    ASSERT_EQ(factorise(e, f, which), factor_fault::none);
    const double mean[4] = {2.5, -10, 30, 55};
    const double r[4][4] = {{1, e.parallax_pmra, e.parallax_pmdec, 0},
                            {e.parallax_pmra, 1, e.pmra_pmdec, 0},
                            {e.parallax_pmdec, e.pmra_pmdec, 1, 0},
                            {0, 0, 0, 1}};
    const int n = 400000;
    double s[4] = {}, ss[4][4] = {};
    for (int i = 0; i < n; ++i) {
      normal_source z(11, 42, static_cast<std::uint64_t>(i + 1));
      double x[4];
      tavrim_draws::draw_values(mean, f, z, x);
      for (int a = 0; a < 4; ++a) {
        s[a] += x[a] - mean[a];
        for (int b = 0; b < 4; ++b)
          ss[a][b] += (x[a] - mean[a]) * (x[b] - mean[b]);
      }
    }
    for (int a = 0; a < 4; ++a) {
      const double caa = e.error[a] * e.error[a];
      EXPECT_LT(std::fabs(s[a] / n), 5 * std::sqrt(caa / n)) << a;
      for (int b = 0; b < 4; ++b) {
        const double cab = r[a][b] * e.error[a] * e.error[b];
        const double cbb = e.error[b] * e.error[b];
        const double se = std::sqrt((cab * cab + caa * cbb) / n);
        EXPECT_LT(std::fabs(ss[a][b] / n - cab), 5 * se) << a << "," << b;
      }
    }
  }
}

} // namespace
