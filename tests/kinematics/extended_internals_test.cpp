// The rules of the software extended type's back room, each at its edges: the rounding
// increment at and beside a tie, the sticky shift at the word boundaries and beyond 128 places,
// the rest's rounding word at half the divisor, the narrowing's carry into the exponent, the
// portable 64 x 64 -> 128 product against the compiler's.
#include "kinematics/extended_internals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>

#include "support/bits.h"

namespace {

namespace internals = tavrim::extended_internals;
using internals::u128;
using tavrim_test::bits_of;

constexpr u128 make(std::uint64_t high, std::uint64_t low) {
  return (static_cast<u128>(high) << 64) | low;
}

// The portable product against the compiler's 128-bit one, on the words whose carries are the
// hard ones: every half all ones, a carry out of the middle sum, the significands' bounds.
TEST(ExtendedInternals, PortableProductIsTheWideProduct) {
  const std::uint64_t edges[] = {0,
                                 1,
                                 2,
                                 0xffffffffu,
                                 0x100000000u,
                                 0x1ffffffffu,
                                 0x8000000000000000u,
                                 0x8000000000000001u,
                                 0xc000000000000000u,
                                 0xfffffffe00000001u,
                                 0xffffffff00000000u,
                                 0x00000000ffffffffu,
                                 0x7fffffffffffffffu,
                                 0xfffffffffffffffeu,
                                 0xffffffffffffffffu,
                                 0xb504f333f9de6484u};
  auto check = [](std::uint64_t a, std::uint64_t b) {
    const internals::wide_product p = internals::multiply_words_portable(a, b);
    const u128 wide = static_cast<u128>(a) * b;
    EXPECT_EQ(p.high, static_cast<std::uint64_t>(wide >> 64)) << std::hex << a << " * " << b;
    EXPECT_EQ(p.low, static_cast<std::uint64_t>(wide)) << std::hex << a << " * " << b;
    const internals::wide_product q = internals::multiply_words(a, b);
    EXPECT_EQ(q.high, p.high);
    EXPECT_EQ(q.low, p.low);
  };
  for (std::uint64_t a : edges)
    for (std::uint64_t b : edges)
      check(a, b);
  std::uint64_t x = 0x9e3779b97f4a7c15u;
  for (int i = 0; i < 100000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const std::uint64_t y = x * 0xd1342543de82ef95u;
    check(x, y);
    check(x | 0x8000000000000000u, y | 0x8000000000000000u);
  }
}

TEST(ExtendedInternals, RoundIncrementTiesToEven) {
  struct row {
    const char *name;
    std::uint64_t kept, below, up;
  };
  constexpr std::uint64_t half = 0x8000000000000000ull;
  const row rows[] = {
      {"below_half", 3, half - 1, 0},
      {"above_half", 2, half | 1, 1},
      {"tie_even_stays", 2, half, 0},
      {"tie_odd_goes_up", 3, half, 1},
      {"nothing_below", 1, 0, 0},
      {"least_below", 1, 1, 0},
      {"most_below", 0xfffffffffffffffeull, 0xffffffffffffffffull, 1},
      {"tie_largest_odd", 0xffffffffffffffffull, half, 1},
      // Only kept's last bit decides a tie.
      {"tie_even_with_high_bits", 0xfffffffffffffff0ull, half, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(internals::round_increment(r.kept, r.below), r.up);
  }
}

TEST(ExtendedInternals, ShiftRightJamKeepsWhatFallsOff) {
  struct row {
    const char *name;
    u128 v;
    std::uint32_t count;
    u128 result;
  };
  const row rows[] = {
      {"nothing", make(0, 0x10), 0, make(0, 0x10)},
      {"exact", make(0, 0x10), 4, make(0, 1)},
      {"one_lost", make(0, 0x11), 4, make(0, 1)},
      {"lost_into_an_odd_result", make(0, 0x31), 4, make(0, 3)},
      {"across_the_word", make(1, 0), 64, make(0, 1)},
      {"across_the_word_lost", make(1, 1), 64, make(0, 1)},
      {"top_bit_to_the_last", make(0x8000000000000000ull, 0), 127, make(0, 1)},
      {"top_bit_below_the_last", make(0x8000000000000000ull, 0), 128, make(0, 1)},
      {"far_beyond", make(0, 1), 1000, make(0, 1)},
      {"low_bits_lost_high_kept", make(0xf0, 0xff), 68, make(0, 0xf)},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const u128 got = internals::shift_right_jam(r.v, r.count);
    EXPECT_EQ(static_cast<std::uint64_t>(got >> 64), static_cast<std::uint64_t>(r.result >> 64));
    EXPECT_EQ(static_cast<std::uint64_t>(got), static_cast<std::uint64_t>(r.result));
  }
}

TEST(ExtendedInternals, RestWordAgainstHalfTheDivisor) {
  struct row {
    const char *name;
    std::uint64_t rest, divisor, word;
  };
  const row rows[] = {
      {"no_rest", 0, 10, 0},
      {"below_half", 4, 10, 0x4000000000000000ull},
      {"half", 5, 10, 0x8000000000000000ull},
      {"above_half", 6, 10, 0xc000000000000000ull},
      {"half_of_odd_is_above", 5, 9, 0xc000000000000000ull},
      {"below_half_of_odd", 4, 9, 0x4000000000000000ull},
      {"largest_rest", 0xfffffffffffffffeull, 0xffffffffffffffffull, 0xc000000000000000ull},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(internals::rest_word(r.rest, r.divisor), r.word);
  }
}

TEST(ExtendedInternals, NarrowNormalCarriesIntoTheExponent) {
  struct row {
    const char *name;
    std::uint32_t negative;
    std::int32_t power;
    std::uint64_t significand;
    float result;
  };
  const row rows[] = {
      {"one", 0, 0, 0x8000000000000000ull, 1.0f},
      {"minus_three", 1, 1, 0xc000000000000000ull, -3.0f},
      // 1 + 2^-24 is a tie: to the even 1. 1 + 3 2^-24 a tie to the even 1 + 2^-22.
      {"tie_down", 0, 0, 0x8000008000000000ull, 1.0f},
      {"tie_up", 0, 0, 0x8000018000000000ull, 0x1.000004p0f},
      // 2 - 2^-25 rounds up to 2: the carry moves the exponent.
      {"carry_into_exponent", 0, 0, 0xffffff8000000000ull, 2.0f},
      {"smallest_normal", 0, -126, 0x8000000000000000ull, 0x1p-126f},
      // The top of the range it is for: below the largest binade, and a carry into it.
      {"largest_below_the_top_binade", 0, 126, 0xffffff7fffffffffull, 0x1.fffffep126f},
      {"carry_into_the_top_binade", 0, 126, 0xffffff8000000000ull, 0x1p127f},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(
        (internals::narrow_normal<std::uint32_t, 23, 127>(r.negative, r.power, r.significand)),
        bits_of(r.result));
  }
  // A double: 1 + 2^-53 is a tie, to the even 1; one more bit below, up.
  EXPECT_EQ((internals::narrow_normal<std::uint64_t, 52, 1023>(0, 0, 0x8000000000000400ull)),
            bits_of(1.0));
  EXPECT_EQ((internals::narrow_normal<std::uint64_t, 52, 1023>(0, 0, 0x8000000000000401ull)),
            bits_of(0x1.0000000000001p0));
}

TEST(ExtendedInternals, FieldsOfFloats) {
  const internals::float_fields f = internals::fields_of(-0x1.8p-126f);
  EXPECT_EQ(f.sign(), 1u);
  EXPECT_EQ(f.exponent(), 1u);
  EXPECT_EQ(f.fraction(), 0x400000u);
  EXPECT_EQ(f.significand(), 0xc00000u);
  EXPECT_TRUE(f.normal());
  EXPECT_FALSE(internals::fields_of(0x1p-149f).normal());
  EXPECT_FALSE(internals::fields_of(__builtin_inff()).normal());
  const internals::double_fields d = internals::fields_of(-0x1.8p1023);
  EXPECT_EQ(d.sign(), 1u);
  EXPECT_EQ(d.exponent(), 2046u);
  EXPECT_EQ(d.fraction(), 0x8000000000000ull);
  EXPECT_TRUE(d.normal());
  EXPECT_FALSE(internals::fields_of(0.0).normal());
}

} // namespace

// The product of two floats as a signed integer, signed through each significand, against the
// magnitude signed by the sign of the product: every pair of signs, the significands' bounds,
// and floats of every kind (the value and the power mean something only when both are normal,
// and so does the comparison; whether they are normal, always).
TEST(ExtendedInternals, ProductOfFloatsCarriesItsSign) {
  const std::uint32_t edges[] = {0x00000000u, 0x00000001u, 0x007fffffu, 0x00800000u,
                                 0x00ffffffu, 0x3f800000u, 0x3fffffffu, 0x7f000000u,
                                 0x7f7fffffu, 0x7f800000u, 0x7fc00000u, 0x40490fdbu};
  std::uint64_t state = 0x9d0du;
  const auto next = [&state] {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  const auto check = [](std::uint32_t a_bits, std::uint32_t b_bits) {
    const float a = tavrim_test::float_from_bits(a_bits), b = tavrim_test::float_from_bits(b_bits);
    const internals::float_fields x = internals::fields_of(a), y = internals::fields_of(b);
    internals::float_product p{};
    const bool normal = internals::product_of(a, b, p);
    ASSERT_EQ(normal, x.normal() && y.normal()) << std::hex << a_bits << " " << b_bits;
    if (!normal)
      return;
    const std::int64_t magnitude =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(x.significand()) * y.significand());
    EXPECT_EQ(p.value, (x.sign() != y.sign()) ? -magnitude : magnitude)
        << std::hex << a_bits << " " << b_bits;
    EXPECT_EQ(p.power, static_cast<std::int32_t>(x.exponent() + y.exponent()));
  };
  for (std::uint32_t a : edges)
    for (std::uint32_t b : edges)
      for (std::uint32_t signs = 0; signs < 4; ++signs)
        check(a | (signs & 1u) << 31, b | (signs >> 1) << 31);
  for (int i = 0; i < 1'000'000; ++i) {
    const std::uint64_t r = next();
    check(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(r >> 32));
  }
}

// The rest's word for an even divisor rounds every quotient as rest_word's: the same half, the
// same part beyond it, zero for no rest alone; on the rests at and beside zero, the half and the
// divisor, for divisors of the prepared (a float's significand at bits 63..40) and plain kinds.
TEST(ExtendedInternals, RestWordOfAnEvenDivisorRoundsAsTheRestWord) {
  std::uint64_t state = 0x4e57u;
  const auto next = [&state] {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  const auto check = [](std::uint64_t rest, std::uint64_t divisor) {
    const std::uint64_t even = internals::rest_word_even(rest, divisor),
                        word = internals::rest_word(rest, divisor);
    for (std::uint64_t kept = 0; kept < 2; ++kept)
      ASSERT_EQ(internals::round_increment(kept, even), internals::round_increment(kept, word))
          << std::hex << rest << " of " << divisor;
    ASSERT_EQ(even == 0, word == 0) << std::hex << rest << " of " << divisor;
  };
  const std::uint64_t divisors[] = {2,
                                    10,
                                    0x8000000000000000ull,
                                    0xfffffe0000000000ull,
                                    0xfffffffffffffffeull,
                                    0xc90fdb0000000000ull};
  for (std::uint64_t d : divisors) {
    const std::uint64_t half = d >> 1;
    const std::uint64_t rests[] = {0, 1, half - 1, half, half + 1, d - 1};
    for (std::uint64_t r : rests)
      if (r < d)
        check(r, d);
  }
  for (int i = 0; i < 1'000'000; ++i) {
    const std::uint64_t n = next();
    // Half the divisors a float's significand moved to the top, half any even word.
    const std::uint64_t d = (i & 1) != 0 ? ((n >> 40) | 0x800000u) << 40 : (n | 2u) & ~1ull;
    const std::uint64_t m = next();
    const std::uint64_t half = d >> 1;
    const std::uint64_t r = (m & 3u) == 0 ? half + (m >> 62) - 1u : m % d;
    check(r < d ? r : d - 1, d);
  }
}
