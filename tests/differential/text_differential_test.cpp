// The one-decimal text held against a reference built from exact integer arithmetic: below 10^18
// the float's exact value times 10, rounded half to even on integers; from 10^18 up, the quotient
// by 10^(n - 18) rounded to 64 bits in MPFR, then half to even to an integer. The default run
// takes every 997th float bit pattern and the boundaries; the exhaustive one all 2^32 of them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "datafiles/number_text.h"
#include "datafiles/velocity_writer.h"
#include "differential_support.h"
#include "support/one_decimal_reference.h"
#include "support/wide_decimal.h"

namespace {

using namespace tavrim_differential;
using tavrim_test::decimal;
using tavrim_test::u128;

using tavrim_test::one_decimal_reference;

std::string program_text(std::uint32_t u) {
  char t[tavrim::number_text_capacity];
  return std::string(t, tavrim::format_one_decimal(static_cast<double>(float_from_bits(u)), t));
}

// Fixed answers for the reference itself, so that it cannot share a mistake with the program
// unseen.
struct known {
  const char *name;
  float value;
  const char *text;
};
const known known_answers[] = {
    {"Zero", 0.0f, "0.0"},
    {"NegativeZero", -0.0f, "-0.0"},
    {"NegativeRoundingToZero", -0.04f, "-0.0"},
    {"TieQuarterToEven", 0.25f, "0.2"},
    {"TieThreeQuartersToEven", 0.75f, "0.8"},
    {"NegativeTie", -2.25f, "-2.2"},
    {"TieUp", 4.75f, "4.8"},
    {"NoTie", 2.5f, "2.5"},
    // The float decides: 0.05f is slightly above 0.05, 0.35f and 9.95f slightly below.
    {"HeldAbove", 0.05f, "0.1"},
    {"HeldBelow", 0.35f, "0.3"},
    {"HeldBelowNine", 0.95f, "0.9"},
    {"HeldBelowTen", 9.95f, "9.9"},
    {"CarryToTen", 9.96f, "10.0"},
    {"LeastSubnormal", 0x1p-149f, "0.0"},
    {"Integer", -12.3f, "-12.3"},
    // 10^18 as a float is 999999984306749440, below 10^18: it still takes the exact path.
    {"FloatNearestTenTo18", 1e18f, "999999984306749440.0"},
    // 1e20f = 100000002004087734272: 18 digits of the quotient by 10^3, then three zeros.
    {"TenTo20", 1e20f, "100000002004087734000.0"},
    // 340282346638528859811704183484516925440 / 10^21 = 340282346638528859.81 -> ...860.
    {"LargestFloat", 0x1.fffffep127f, "340282346638528860000000000000000000000.0"},
    {"NegativeLargestFloat", -0x1.fffffep127f, "-340282346638528860000000000000000000000.0"},
    {"Infinity", INFINITY, "+INF"},
    {"NegativeInfinity", -INFINITY, "-INF"},
};

class TextKnown : public ::testing::TestWithParam<known> {};

TEST_P(TextKnown, ProgramAndReferenceGiveTheText) {
  const known &k = GetParam();
  EXPECT_EQ(one_decimal_reference(bits_of(k.value)), k.text) << "reference";
  EXPECT_EQ(program_text(bits_of(k.value)), k.text) << "program";
}

INSTANTIATE_TEST_SUITE_P(Table, TextKnown, ::testing::ValuesIn(known_answers),
                         [](const ::testing::TestParamInfo<known> &i) { return i.param.name; });

// The number text, and the same value as it stands in each field of a velocity line (the line
// writer lays out the usual numbers on a path of its own).
void compare(std::uint32_t u, recorder &bad) {
  const std::string want = one_decimal_reference(u), got = program_text(u);
  if (got != want)
    bad.add(hex32(u) + " program \"" + got + "\" reference \"" + want + "\"");
  const std::string field = std::string(want.size() < 5 ? 5 - want.size() : 0, ' ') + want;
  const std::string want_line =
      std::string(24, ' ') + "x " + field + ' ' + field + ' ' + field + '\n';
  const float f = float_from_bits(u);
  char line[tavrim::velocity_line_capacity];
  const std::size_t n = tavrim::format_velocity_line("x", 1, f, f, f, line);
  if (std::string(line, n) != want_line)
    bad.add(hex32(u) + " line \"" + std::string(line, n) + "\" reference \"" + want_line + "\"");
}

// The patterns where the rules change or round: both zeros and the subnormal edges, 10^18 and
// every power of ten above it (the quotient can round up to 10^18 there), the largest float,
// the infinities and NaNs, and every float whose tenfold is a tie below 2^22 (fraction .25 or .75).
std::vector<std::uint32_t> boundary_patterns() {
  std::vector<std::uint32_t> v;
  for (std::uint32_t sign : {0u, 0x80000000u}) {
    for (std::uint32_t u = 0; u < 4096; ++u) // zeros and the least subnormals
      v.push_back(sign | u);
    for (std::uint32_t u = 0x007ff000u; u < 0x00801000u; ++u) // around 2^-126
      v.push_back(sign | u);
    for (int p = 17; p <= 38; ++p) { // around each 10^p
      const std::uint32_t c = bits_of(static_cast<float>(std::pow(10.0, p)));
      for (std::uint32_t u = c - 256; u <= c + 256; ++u)
        v.push_back(sign | u);
    }
    for (std::uint32_t u = 0x7f7ff000u; u < 0x7f800010u; ++u) // the largest floats, infinity
      v.push_back(sign | u);
    for (std::uint32_t u : {0x7fbfffffu, 0x7fc00000u, 0x7fc00001u, 0x7fffffffu}) // NaNs
      v.push_back(sign | u);
    for (std::uint32_t k = 0; k < (1u << 20); ++k)
      for (float frac : {0.25f, 0.75f})
        v.push_back(sign | bits_of(static_cast<float>(k) + frac));
  }
  return v;
}

TEST(TextDifferential, StridedPatternsAndBoundaries) {
  const auto start = std::chrono::steady_clock::now();
  recorder bad("one-decimal text");
  std::uint64_t checked = 0;
  const std::uint32_t stride = 997; // prime: every exponent and fraction pattern comes round
  for (std::uint64_t u = 0; u < (1ull << 32); u += stride, ++checked)
    compare(static_cast<std::uint32_t>(u), bad);
  for (std::uint32_t u : boundary_patterns()) {
    compare(u, bad);
    ++checked;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("text: %llu bit patterns (every %u-th and the boundaries) in %.1f s, %llu "
              "disagreements\n",
              static_cast<unsigned long long>(checked), stride, seconds,
              static_cast<unsigned long long>(bad.count()));
  EXPECT_EQ(bad.count(), 0u);
}

// All 2^32 patterns, visited as i * 2654435761 mod 2^32 (an odd prime, so each pattern once), so
// that a fault of some exponent or fraction shows within the first few million.
TEST(TextExhaustive, DISABLED_EveryBitPattern) {
  const auto start = std::chrono::steady_clock::now();
  recorder bad("one-decimal text");
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::atomic<std::uint64_t> next{0}, checked{0};
  constexpr std::uint64_t chunk = 1u << 20;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (;;) {
        const std::uint64_t first = next.fetch_add(chunk);
        if (first >= (1ull << 32) || bad.count() >= 100)
          return;
        for (std::uint64_t i = first; i < first + chunk; ++i)
          compare(static_cast<std::uint32_t>(i * 2654435761u), bad);
        checked += chunk;
      }
    });
  for (auto &t : pool)
    t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("text exhaustive: %llu bit patterns on %u threads in %.1f s, %llu disagreements\n",
              static_cast<unsigned long long>(checked.load()), threads, seconds,
              static_cast<unsigned long long>(bad.count()));
  EXPECT_EQ(checked.load(), 1ull << 32);
  EXPECT_EQ(bad.count(), 0u);
}

} // namespace
