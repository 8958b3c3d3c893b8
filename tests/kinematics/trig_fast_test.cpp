// The sine and cosine's fast route held to the exact route, bit for bit: on random doubles over
// its whole range, on the catalogue's angles, next to multiples of pi/4 and pi/2, on tiny angles,
// at the edges of its range, and on angles whose values lie next to a midpoint of the extended
// format (found with MPFR), where the fast route must hand over to the exact one. Each set counts
// how often it does. TAVRIM_TRIG_ROUNDS=n runs the random sets n times longer.
#include "kinematics/trig_detail.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "kinematics/transform.h"
#include "kinematics/trig.h"
#include "support/mpfr_value.h"

namespace {

using tavrim::extended_raw;
namespace detail = tavrim::trig_detail;

double double_from_bits(std::uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

// The random sets' length: shorter where the build is not optimised (the sanitizers' build) and
// under an emulator.
std::uint64_t rounds() {
  const char *env = std::getenv("TAVRIM_TRIG_ROUNDS");
  const std::uint64_t n = env != nullptr ? std::strtoull(env, nullptr, 10) : 1;
  return n == 0 ? 1 : n;
}
#if defined(TAVRIM_TRIG_EMULATED)
constexpr std::uint64_t base_count = 250000; // under an emulator (tests/CMakeLists.txt)
#elif defined(NDEBUG)
constexpr std::uint64_t base_count = 2000000;
#else
constexpr std::uint64_t base_count = 100000;
#endif

struct tally {
  std::uint64_t angles = 0, handed_over = 0, mismatches = 0;
  double first_mismatch = 0;
};

// The fast route on a, against the exact route where it decides.
void check(double a, tally &t, detail::product_way way = detail::product_way::fused) {
  ++t.angles;
  extended_raw s, c, want_s, want_c;
  if (!detail::sin_cos_fast(a, s, c, way)) {
    ++t.handed_over;
    return;
  }
  detail::sin_cos_reference(a, want_s, want_c);
  if (!(s == want_s) || !(c == want_c)) {
    if (t.mismatches++ == 0)
      t.first_mismatch = a;
  }
}

void report(const char *name, const tally &t) {
  std::printf(
      "%-28s %12llu angles, handed over %8llu (1 in %.0f)\n", name,
      static_cast<unsigned long long>(t.angles), static_cast<unsigned long long>(t.handed_over),
      t.handed_over == 0 ? 0.0
                         : static_cast<double>(t.angles) / static_cast<double>(t.handed_over));
  EXPECT_EQ(t.mismatches, 0u) << name << ": first at " << std::hexfloat << t.first_mismatch;
}

TEST(TrigFast, RangeDecidedOnTheBits) {
  EXPECT_FALSE(detail::inside_fast_range(std::nextafter(0x1p-32, 0.0)));
  EXPECT_TRUE(detail::inside_fast_range(0x1p-32));
  EXPECT_TRUE(detail::inside_fast_range(-0x1p-32));
  EXPECT_TRUE(detail::inside_fast_range(std::nextafter(1024.0, 0.0)));
  EXPECT_FALSE(detail::inside_fast_range(1024.0));
  EXPECT_FALSE(detail::inside_fast_range(-1024.0));
  EXPECT_FALSE(detail::inside_fast_range(0.0));
  EXPECT_FALSE(detail::inside_fast_range(HUGE_VAL));
  EXPECT_FALSE(detail::inside_fast_range(double_from_bits(0x7ff8000000000000ull)));
  EXPECT_FALSE(detail::inside_fast_range(double_from_bits(0xfff0000000000001ull)));
}

// Every double of the range alike: a random exponent from -32 to 9, a random significand and
// sign; then the catalogue's angles, right ascensions and declinations from random floats.
TEST(TrigFast, SameBitsOnRandomAndCatalogueAngles) {
  const std::uint64_t n = base_count * rounds();
  std::mt19937_64 rng(1893);
  tally random_doubles, catalogue;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t r = rng();
    const std::uint64_t exponent = 991 + (r >> 58) % 42;
    check(double_from_bits((r & 0x800fffffffffffffull) | (exponent << 52)), random_doubles);
  }
  report("random doubles", random_doubles);
  std::uniform_real_distribution<float> ra(0.0f, 24.0f), dec(-90.0f, 90.0f);
  for (std::uint64_t i = 0; i < n / 2; ++i) {
    check(tavrim::right_ascension_angle(ra(rng)), catalogue);
    check(tavrim::declination_angle(dec(rng)), catalogue);
  }
  report("catalogue angles", catalogue);
  // Dekker's products on their own, where the machine fuses them.
  tally dekker;
  for (std::uint64_t i = 0; i < n / 4; ++i) {
    const std::uint64_t r = rng();
    const std::uint64_t exponent = 991 + (r >> 58) % 42;
    check(double_from_bits((r & 0x800fffffffffffffull) | (exponent << 52)), dekker,
          detail::product_way::dekker);
    check(tavrim::right_ascension_angle(ra(rng)), dekker, detail::product_way::dekker);
  }
  report("Dekker's products", dekker);
  std::printf("the machine's products: %s\n", detail::fast_route_fused() ? "fused" : "Dekker's");
  EXPECT_GT(catalogue.handed_over, 0u);
  // The hand-over is the rare case: about 2^-15 of the angles. Far more would mean a bound taken
  // too wide; the route then runs slow, not wrong.
  EXPECT_LT(catalogue.handed_over, catalogue.angles / 8000);
}

// The 64 doubles either side of each multiple of pi/4 in the range (the remainder least, or the
// reduction's quadrant decided by a hair), of each table step k/256 + n pi/2 for the first turns,
// tiny angles from 2^-32 up, and the range's edges.
TEST(TrigFast, SameBitsWhereTheReductionIsHardest) {
  tally near_quarter_turns, near_steps, tiny, edges;
  for (int k = 1; k * 0.7853981633974483 < 1024.0; ++k) {
    double a = k * 0.7853981633974483;
    for (int i = 0; i < 64; ++i)
      a = std::nextafter(a, 0.0);
    for (int i = 0; i < 129; ++i, a = std::nextafter(a, 2048.0)) {
      if (detail::inside_fast_range(a)) {
        check(a, near_quarter_turns);
        check(-a, near_quarter_turns);
      }
    }
  }
  report("next to multiples of pi/4", near_quarter_turns);
  for (int n = 0; n < 4; ++n) {
    for (int k = 0; k <= 202; ++k) {
      for (const double half : {0.0, 0.5}) {
        double a = n * 1.5707963267948966 + (k + half) / 256.0;
        for (int i = 0; i < 8; ++i)
          a = std::nextafter(a, 0.0);
        for (int i = 0; i < 17; ++i, a = std::nextafter(a, 2048.0))
          if (detail::inside_fast_range(a))
            check(a, near_steps);
      }
    }
  }
  report("next to the table's steps", near_steps);
  std::mt19937_64 rng(31);
  for (std::uint64_t i = 0; i < base_count / 4; ++i) {
    const std::uint64_t r = rng();
    const std::uint64_t exponent = 991 + (r >> 58) % 12; // 2^-32 to 2^-20
    check(double_from_bits((r & 0x800fffffffffffffull) | (exponent << 52)), tiny);
  }
  report("tiny angles", tiny);
  for (const double a : {0x1p-32, std::nextafter(0x1p-32, 1.0), std::nextafter(1024.0, 0.0), 1023.0,
                         1.0, 0.5, 0.75, 0x1p-9, 0x1p-8, 0x1p-27})
    for (const double s : {a, -a})
      check(s, edges);
  report("edges", edges);
}

// Angles whose sine or cosine lies within 2^-70 of a midpoint of the extended format, found
// among seeded angles with MPFR: the fast route gives the exact route's bits there or hands
// over. And the other way: every catalogue angle it hands over has a value within 2^-15
// extended ulps of a midpoint (its own value lies within 2^-16 ulps of one, and within 2^-22 of
// the exact one) or a remainder from a multiple of pi/2 below 2^-27: it hands over for cause.
TEST(TrigFast, SameBitsNextToMidpoints) {
  using tavrim_test::mp;
  mp x(64), v(256), scaled(256), frac(256);
  // The distance of v from the nearest midpoint, in units of its extended ulp.
  const auto midpoint_distance = [&]() {
    mpfr_abs(*v, *v, MPFR_RNDN);
    mpfr_mul_2si(*scaled, *v, 64 - mpfr_get_exp(*v), MPFR_RNDN); // 2^63 to 2^64, exact
    mpfr_frac(*frac, *scaled, MPFR_RNDN);
    return std::fabs(mpfr_get_d(*frac, MPFR_RNDN) - 0.5);
  };
  // The least of the two distances, and whether either value lies below 2^-26.
  const auto measure = [&](double a, bool &small_value) {
    mpfr_set_d(*x, a, MPFR_RNDN);
    mpfr_sin(*v, *x, MPFR_RNDN);
    small_value = mpfr_get_exp(*v) <= -26;
    double d = midpoint_distance();
    mpfr_cos(*v, *x, MPFR_RNDN);
    small_value = small_value || mpfr_get_exp(*v) <= -26;
    return std::min(d, midpoint_distance());
  };
  std::mt19937_64 rng(4242);
  std::uniform_real_distribution<double> angle(-7.0, 7.0);
  tally near;
  for (std::uint64_t searched = 0; near.angles < 300 && searched < 200000; ++searched) {
    const double a = angle(rng);
    bool small_value;
    if (detail::inside_fast_range(a) && measure(a, small_value) < 0x1p-6)
      check(a, near);
  }
  report("within 2^-70 of a midpoint", near);
  EXPECT_GE(near.angles, 300u);

  std::uniform_real_distribution<float> ra(0.0f, 24.0f), dec(-90.0f, 90.0f);
  int handed_over = 0, without_cause = 0;
  for (std::uint64_t i = 0; handed_over < 40 && i < 50000000; ++i) {
    const double a =
        (i & 1) != 0 ? tavrim::right_ascension_angle(ra(rng)) : tavrim::declination_angle(dec(rng));
    extended_raw s, c;
    if (!detail::inside_fast_range(a) || detail::sin_cos_fast(a, s, c, detail::product_way::fused))
      continue;
    ++handed_over;
    bool small_value;
    const double d = measure(a, small_value);
    if (!small_value && !(d < 0x1p-15)) {
      ++without_cause;
      ADD_FAILURE() << "handed over without cause: " << std::hexfloat << a << ", " << d;
    }
  }
  EXPECT_EQ(handed_over, 40);
  EXPECT_EQ(without_cause, 0);
}

// The two lanes with the machine's products give what one angle at a time gives with Dekker's,
// fields and hand-over alike.
TEST(TrigFast, PairSameAsSingle) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<float> ra(0.0f, 24.0f), dec(-90.0f, 90.0f);
  std::uint64_t mismatches = 0;
  for (std::uint64_t i = 0; i < base_count / 4; ++i) {
    const std::uint64_t r = rng();
    const double a =
        (i & 1) != 0
            ? tavrim::right_ascension_angle(ra(rng))
            : double_from_bits((r & 0x800fffffffffffffull) | ((991 + (r >> 58) % 42) << 52));
    const double b = tavrim::declination_angle(dec(rng));
    extended_raw pair[4], one[4];
    bool taken[2];
    detail::sin_cos_fast_pair(a, b, pair, taken, detail::product_way::fused);
    const bool taken_a = detail::sin_cos_fast(a, one[0], one[1], detail::product_way::dekker);
    const bool taken_b = detail::sin_cos_fast(b, one[2], one[3], detail::product_way::dekker);
    bool same = taken[0] == taken_a && taken[1] == taken_b;
    for (int j = 0; j < 4; ++j)
      same = same && (!taken[j / 2] || pair[j] == one[j]);
    mismatches += same ? 0 : 1;
  }
  EXPECT_EQ(mismatches, 0u);
}

} // namespace
