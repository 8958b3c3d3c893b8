// The number fields of the velocity line: each is the text of format_one_decimal, padded on the
// left to five columns, for every kind of float. The line writer lays out most values itself;
// this holds its fields against the number text over a strided sweep of all 2^32 float bit
// patterns and the values where its own path ends.
#include "datafiles/velocity_writer.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <string>

#include "datafiles/number_text.h"
#include "support/bits.h"

namespace {

using tavrim_test::float_from_bits;

// The field as the number text gives it: padded on the left to five columns.
std::string field(float v) {
  char text[tavrim::number_text_capacity];
  const std::size_t n = tavrim::format_one_decimal(static_cast<double>(v), text);
  std::string s(text, n);
  if (s.size() < 5)
    s.insert(0, 5 - s.size(), ' ');
  return s;
}

// The line for U, V, W as the number text lays it out.
std::string expected_line(float u, float v, float w) {
  return std::string(19, ' ') + "ALPHA1 " + field(u) + " " + field(v) + " " + field(w) + "\n";
}

std::string line(float u, float v, float w) {
  char out[tavrim::velocity_line_capacity];
  const std::size_t n = tavrim::format_velocity_line("ALPHA1", 6, u, v, w, out);
  return std::string(out, n);
}

// The edges of the writer's own path, as float bit patterns with their values.
TEST(VelocityFields, EdgesAgreeWithTheNumberText) {
  const struct {
    const char *name;
    std::uint32_t bits;
  } rows[] = {
      {"zero", 0x00000000u},
      {"negative_zero", 0x80000000u},
      {"smallest_subnormal", 0x00000001u},
      {"negative_smallest_subnormal", 0x80000001u},
      {"quarter_ties_to_even", 0x3e800000u},        // 0.25 -> 0.2
      {"three_quarters_ties_to_even", 0x3f400000u}, // 0.75 -> 0.8
      {"just_below_9_95", 0x411f3333u},             // 9.9499998... -> 9.9
      {"just_below_99_95", 0x42c7e666u},            // 99.949997 -> 99.9, five columns
      {"negative_99_95", 0xc2c7e666u},              // -99.9: six columns
      {"999_95_rounds_up", 0x4479fccdu},            // 999.950012 -> 1000.0
      {"negative_999_95", 0xc479fccdu},             // -1000.0: seven columns, the sign counted
      {"largest_below_2_23", 0x4afffffeu},          // 8388607 -> 8388607.0
      {"largest_below_ten_to_7", 0x4b18967fu},      // 9999999 -> 9999999.0, last of the path
      {"ten_to_7", 0x4b189680u},                    // 10^7: the number text's own path
      {"negative_ten_to_7", 0xcb189680u},
      {"ten_to_20", 0x60ad78ecu}, // above 10^18: 18 digits and zeros
      {"largest_float", 0x7f7fffffu},
      {"negative_largest_float", 0xff7fffffu},
      {"plus_infinity", 0x7f800000u},
      {"minus_infinity", 0xff800000u},
      {"quiet_nan", 0x7fc00000u},
      {"negative_quiet_nan", 0xffc00000u},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const float v = float_from_bits(r.bits);
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(line(v, v, v), expected_line(v, v, v));
    EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
  }
}

// Every 65521st bit pattern (a prime stride, so that each low-bit pattern comes round), through
// all three fields, each field with a different value.
TEST(VelocityFields, StridedSweepOfAllFloatsAgrees) {
  std::uint64_t mismatches = 0;
  for (std::uint64_t b = 0; b < (1ull << 32); b += 65521) {
    const auto u = float_from_bits(static_cast<std::uint32_t>(b));
    const auto v = float_from_bits(static_cast<std::uint32_t>(b * 3 + 1));
    const auto w = float_from_bits(static_cast<std::uint32_t>(b ^ 0x80000000u));
    if (line(u, v, w) != expected_line(u, v, w) && ++mismatches <= 5)
      ADD_FAILURE() << "bits " << std::hex << b << ": \"" << line(u, v, w) << "\" want \""
                    << expected_line(u, v, w) << "\"";
  }
  EXPECT_EQ(mismatches, 0u);
}

// All the floats from 0 to 1000 that lie near a rounding boundary of the one decimal: the
// multiples of 0.05 and their float neighbours, where ties and near-ties are decided.
TEST(VelocityFields, NearRoundingBoundariesAgree) {
  std::uint64_t mismatches = 0;
  for (int k = 0; k <= 20000; ++k) {
    const float m = static_cast<float>(k) * 0.05f;
    for (const float v : {std::nextafter(m, 0.0f), m, std::nextafter(m, 2000.0f)}) {
      if (line(v, -v, v) != expected_line(v, -v, v) && ++mismatches <= 5)
        ADD_FAILURE() << "value " << v;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

} // namespace
