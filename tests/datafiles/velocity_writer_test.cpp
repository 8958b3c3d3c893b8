// One line of the velocity table: the fixed columns, names and numbers that do not fit them,
// and what the output stream receives and returns.
#include "datafiles/velocity_writer.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/bits.h"

namespace {

// A block of 512 characters: small enough that a test's lines span several.
constexpr std::size_t test_block = 512;

using tavrim::format_velocity_line;
using tavrim::output_stream;
using tavrim::velocity_line_capacity;
using tavrim::write_velocity_line;
using tavrim_test::float_from_bits;

std::string spaces(std::size_t n) { return std::string(n, ' '); }

std::string format_line(const std::string &name, float U, float V, float W) {
  std::vector<char> line(velocity_line_capacity + 8, '#');
  std::feclearexcept(FE_ALL_EXCEPT);
  const std::size_t n = format_velocity_line(name.data(), name.size(), U, V, W, line.data());
  EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
  EXPECT_LE(n, velocity_line_capacity);
  for (std::size_t i = velocity_line_capacity; i < line.size(); ++i)
    EXPECT_EQ(line[i], '#') << "wrote past the capacity, at " << i;
  return std::string(line.data(), n);
}

constexpr std::uint32_t largest_float = 0x7f7fffff;
constexpr std::uint32_t plus_infinity = 0x7f800000, minus_infinity = 0xff800000;
constexpr std::uint32_t plus_nan = 0x7fc00000, minus_nan = 0xffc00000;

struct line_case {
  const char *name;
  std::string star;
  std::uint32_t U, V, W; // float bits
  std::string line;      // as produced, with its bare line feed
};

const std::string name24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
const std::string name25 = name24 + "Y";
const std::string name40 = "GAIA-DR3-4295806720-ZETA-RETICULI-SECOND";

// -12.3f = 0xc144cccd, 5.25f = 0x40a80000 (52.5 goes to the even 52), -0.04f = 0xbd23d70a.
const line_case line_cases[] = {
    {"worked_example", "ALPHA1", 0xc144cccd, 0x40a80000, 0xbd23d70a,
     spaces(19) + "ALPHA1" + " -12.3" + "   5.2" + "  -0.0" + "\n"},
    {"one_character_name", "A", 0x00000000, 0x80000000, 0x3f400000, // 0, -0, 0.75
     spaces(24) + "A" + "   0.0" + "  -0.0" + "   0.8" + "\n"},
    {"name_of_24_keeps_one_space", name24, 0x3e800000, 0xc0100000, 0x40980000, // .25 -2.25 4.75
     " " + name24 + "   0.2" + "  -2.2" + "   4.8" + "\n"},
    // Longer than the field: never cut, the line grows by the excess.
    {"name_of_25_fills_the_field", name25, 0, 0, 0, name25 + "   0.0   0.0   0.0\n"},
    {"name_of_40_moves_the_numbers", name40, 0x40200000, 0, 0, // 2.5
     name40 + "   2.5   0.0   0.0\n"},
    {"empty_name", "", 0, 0, 0, spaces(25) + "   0.0   0.0   0.0\n"},
    // The name's bytes go out unchanged, a zero byte and a high byte included.
    {"name_bytes_unchanged", std::string("A\0B\xe9", 4), 0, 0, 0,
     spaces(21) + std::string("A\0B\xe9", 4) + "   0.0   0.0   0.0\n"},
    // The widest texts that still fit five columns: three digits before the point without a
    // sign, two with one.
    {"widest_fitting_numbers", "S", 0x4479f99a, 0xc2c7cccd, 0x00000000, // 999.9 -99.9
     spaces(24) + "S" + " 999.9" + " -99.9" + "   0.0" + "\n"},
    // 1234.5 is exact; -123.4f is held as -123.40000152587890625.
    {"wide_numbers_move_the_rest_right", "S", 0x449a5000, 0xc2f6cccd, 0x449a5000,
     spaces(24) + "S" + " 1234.5" + " -123.4" + " 1234.5" + "\n"},
    {"largest_float_in_the_middle", "S", 0, largest_float, 0x80000000,
     spaces(24) + "S" + "   0.0" + " 340282346638528860000000000000000000000.0" + "  -0.0" + "\n"},
    {"negative_largest_float_everywhere", "S", 0xff7fffff, 0xff7fffff, 0xff7fffff,
     spaces(24) + "S" + " -340282346638528860000000000000000000000.0" +
         " -340282346638528860000000000000000000000.0" +
         " -340282346638528860000000000000000000000.0" + "\n"},
    {"infinities", "INF", plus_infinity, minus_infinity, plus_infinity,
     spaces(22) + "INF" + "  +INF" + "  -INF" + "  +INF" + "\n"},
    {"not_numbers", "NAN", plus_nan, minus_nan, 0x7fe00001, // a quiet NaN with a payload
     spaces(22) + "NAN" + "  +NAN" + "  -NAN" + "  +NAN" + "\n"},
};

class VelocityLine : public testing::TestWithParam<line_case> {};

TEST_P(VelocityLine, LaysOutExactBytes) {
  const line_case &c = GetParam();
  EXPECT_EQ(format_line(c.star, float_from_bits(c.U), float_from_bits(c.V), float_from_bits(c.W)),
            c.line);
}

INSTANTIATE_TEST_SUITE_P(Layouts, VelocityLine, testing::ValuesIn(line_cases),
                         [](const testing::TestParamInfo<line_case> &param) {
                           return std::string(param.param.name);
                         });

// The worked example by column: 1-19 spaces, 20-25 the name, 26 a space, 27-31 U, 32 a space,
// 33-37 V, 38 a space, 39-43 W, then the line feed: 43 characters of text.
TEST(VelocityLine, WorkedExampleColumns) {
  const std::string line = format_line("ALPHA1", -12.3f, 5.25f, -0.04f);
  ASSERT_EQ(line.size(), 44u);
  EXPECT_EQ(line.substr(0, 19), spaces(19));
  EXPECT_EQ(line.substr(19, 6), "ALPHA1");
  EXPECT_EQ(line.substr(25, 1), " ");
  EXPECT_EQ(line.substr(26, 5), "-12.3");
  EXPECT_EQ(line.substr(31, 1), " ");
  EXPECT_EQ(line.substr(32, 5), "  5.2");
  EXPECT_EQ(line.substr(37, 1), " ");
  EXPECT_EQ(line.substr(38, 5), " -0.0");
  EXPECT_EQ(line.substr(43), "\n");
}

// The longest line the capacity promises: a name of the longest kept length and three of the
// widest numbers.
TEST(VelocityLine, LongestLineFitsTheCapacity) {
  const std::string name(tavrim::name_capacity, 'N');
  const float widest = float_from_bits(0xff7fffff);
  const std::string line = format_line(name, widest, widest, widest);
  EXPECT_EQ(line.size(), tavrim::name_capacity + 3 * (1 + 42) + 1);
  EXPECT_EQ(line, name + " -340282346638528860000000000000000000000.0" +
                      " -340282346638528860000000000000000000000.0" +
                      " -340282346638528860000000000000000000000.0\n");
}

// The usual lines (names of at most 24 bytes, numbers below 10^4) are laid out by their own
// route: held here against the line assembled from the one-decimal texts, over names of every
// length to 30 and numbers drawn to hit every field width, both signs, the rounding at
// 9999.95, zeros and the values that take the general route.
TEST(VelocityLine, EveryLineIsTheFieldsOfItsNumbers) {
  auto field = [](float v) {
    char text[tavrim::number_text_capacity];
    const std::size_t n = tavrim::format_one_decimal(static_cast<double>(v), text);
    return spaces(n < 5 ? 5 - n : 0) + std::string(text, n);
  };
  const float edges[] = {0.0f,
                         -0.0f,
                         0.04f,
                         0.05f,
                         9.95f,
                         99.95f,
                         999.94f,
                         999.95f,
                         9999.9f,
                         9999.95f,
                         9999.96f,
                         10000.0f,
                         1e-30f,
                         123456.7f,
                         3e38f,
                         float_from_bits(plus_infinity),
                         float_from_bits(plus_nan)};
  std::mt19937 rng(20261222);
  std::uniform_real_distribution<float> magnitude_exponent(-3.0f, 5.0f);
  auto draw = [&] {
    float v;
    if (rng() % 4 == 0)
      v = edges[rng() % (sizeof edges / sizeof edges[0])];
    else
      v = std::pow(10.0f, magnitude_exponent(rng));
    return rng() % 2 == 0 ? -v : v;
  };
  for (int i = 0; i < 200000; ++i) {
    const std::string name(rng() % 31, static_cast<char>('A' + rng() % 26));
    const float U = draw(), V = draw(), W = draw();
    const std::string expected = spaces(name.size() < 25 ? 25 - name.size() : 0) + name + " " +
                                 field(U) + " " + field(V) + " " + field(W) + "\n";
    const std::string line = format_line(name, U, V, W);
    ASSERT_EQ(line, expected) << "U " << U << " V " << V << " W " << W;
  }
}

// ---- Through the output stream -------------------------------------------------------------

struct recorder {
  std::string bytes;
  std::vector<std::size_t> calls; // the size of each write
  bool refuse = false;
};

int record(void *context, const unsigned char *data, std::size_t n, int *error) {
  auto *r = static_cast<recorder *>(context);
  if (r->refuse) {
    *error = 28; // ENOSPC
    return -1;
  }
  r->bytes.append(reinterpret_cast<const char *>(data), n);
  r->calls.push_back(n);
  return 0;
}

std::string crlf_line(const std::string &name, const std::string &numbers) {
  return spaces(25 - name.size()) + name + numbers + "\r\n";
}

TEST(WriteVelocityLine, ThreeStarsGiveExactly135Bytes) {
  recorder r;
  output_stream g(record, &r, test_block);
  EXPECT_EQ(write_velocity_line(g, "ALPHA1", 6, -12.3f, 5.25f, -0.04f), 44);
  EXPECT_EQ(write_velocity_line(g, "B", 1, 0.05f, 0.35f, 9.96f), 44);
  EXPECT_EQ(write_velocity_line(g, name24.data(), 24, 0.25f, -2.25f, 4.75f), 44);
  EXPECT_TRUE(r.calls.empty()) << "a line end is no reason to write";
  ASSERT_TRUE(g.flush());
  EXPECT_EQ(r.bytes, crlf_line("ALPHA1", " -12.3   5.2  -0.0") +
                         crlf_line("B", "   0.1   0.3  10.0") +
                         crlf_line(name24, "   0.2  -2.2   4.8"));
  EXPECT_EQ(r.bytes.size(), 135u);
}

TEST(WriteVelocityLine, ReturnsTheCharactersProduced) {
  const struct {
    const char *name;
    std::string star;
    float U, V, W;
    int produced; // the line feed counted once
  } rows[] = {
      {"every_number_fits", "ALPHA1", -12.3f, 5.25f, -0.04f, 44},
      {"name_of_30", std::string(30, 'Z'), 0.0f, 0.0f, 0.0f, 49},
      {"one_wide_number", "S", 1234.5f, 0.0f, 0.0f, 45},
      {"largest_float", "S", float_from_bits(largest_float), 0.0f, 0.0f, 80},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    recorder r;
    output_stream g(record, &r, test_block);
    EXPECT_EQ(write_velocity_line(g, row.star.data(), row.star.size(), row.U, row.V, row.W),
              row.produced);
    ASSERT_TRUE(g.flush());
    // Every character reaches the sink, the line feed as two bytes.
    EXPECT_EQ(r.bytes.size(), static_cast<std::size_t>(row.produced) + 1);
    EXPECT_EQ(r.bytes.substr(r.bytes.size() - 2), "\r\n");
  }
}

// Lines of 44 characters into blocks of 512: the thirtieth line has taken the text to 1320
// characters, of which two whole blocks have gone out: 23 lines and 12 characters of the 24th,
// each line feed expanded.
TEST(WriteVelocityLine, ThirtyLinesReachTheSinkInTwoWholeBlocks) {
  recorder r;
  output_stream g(record, &r, test_block);
  std::string expected;
  const std::string line = crlf_line("ALPHA1", " -12.3   5.2  -0.0");
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(write_velocity_line(g, "ALPHA1", 6, -12.3f, 5.25f, -0.04f), 44);
  for (int i = 0; i < 23; ++i)
    expected += line;
  expected += line.substr(0, 12);
  EXPECT_EQ(r.bytes, expected);
  EXPECT_EQ(r.calls, (std::vector<std::size_t>{512 + 11, 512 + 12}));
}

TEST(WriteVelocityLine, RefusingStreamGivesMinusOne) {
  // A buffered stream takes its first block of text before it finds the sink refusing: eleven
  // lines fit in 512 characters; the twelfth needs the block written and is refused, and so is
  // everything after it.
  recorder buffered_sink;
  buffered_sink.refuse = true;
  output_stream buffered(record, &buffered_sink, test_block);
  for (int i = 1; i <= 13; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(write_velocity_line(buffered, "ALPHA1", 6, -12.3f, 5.25f, -0.04f), i <= 11 ? 44 : -1);
  }
  EXPECT_TRUE(buffered.failed());

  // An unbuffered stream hands every line to the sink at once: the first line is refused.
  recorder terminal_sink;
  terminal_sink.refuse = true;
  output_stream terminal(record, &terminal_sink, test_block, true);
  EXPECT_EQ(write_velocity_line(terminal, "ALPHA1", 6, -12.3f, 5.25f, -0.04f), -1);
  EXPECT_EQ(write_velocity_line(terminal, "B", 1, 0.0f, 0.0f, 0.0f), -1);
  EXPECT_TRUE(terminal_sink.bytes.empty());
}

} // namespace
