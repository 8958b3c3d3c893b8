#include "datafiles/decimal.h"

#include <cstring>
#include <limits>

namespace tavrim {
namespace {

using ext = long double;

// 10^0 .. 10^7: exact.
constexpr ext small_powers[8] = {1e0L, 1e1L, 1e2L, 1e3L, 1e4L, 1e5L, 1e6L, 1e7L};
// 10^(2^k) for k = 3 .. 12, each the extended value nearest it (10^8 and 10^16 are exact).
constexpr ext big_powers[10] = {1e8L,   1e16L,  1e32L,   1e64L,   1e128L,
                                1e256L, 1e512L, 1e1024L, 1e2048L, 1e4096L};

constexpr std::int32_t extended_decimal_limit = 4932;

// 10^0 .. 10^27, exact in the extended format (5^27 < 2^64). For these the product of the
// partial powers below involves exact factors only, so it is exact and equals the entry.
constexpr ext exact_powers[28] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                  1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                  1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L,
                                  1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

ext power_of_ten(std::int64_t p) noexcept {
  if (p < 28)
    return exact_powers[p];
  if (p > extended_decimal_limit)
    return std::numeric_limits<ext>::infinity();
  ext power = small_powers[p & 7];
  for (int k = 0; k < 10; ++k) {
    if ((p >> (k + 3)) & 1) {
      power = power * big_powers[k];
      asm volatile("" : "+t"(power));
    }
  }
  return power;
}

struct extended_bits {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
};

extended_bits bits_of(ext x) noexcept {
  unsigned char bytes[sizeof(ext)];
  std::memcpy(bytes, &x, sizeof x);
  extended_bits b;
  std::memcpy(&b.significand, bytes, 8);
  std::memcpy(&b.sign_exponent, bytes + 8, 2);
  return b;
}

float float_of_bits(std::uint32_t u) noexcept {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

} // namespace

ext decimal_to_extended(const decimal_record &r) noexcept {
  if (r.form == decimal_record::kind::infinity)
    return r.negative ? -std::numeric_limits<ext>::infinity()
                      : std::numeric_limits<ext>::infinity();
  if (r.form == decimal_record::kind::nan)
    return r.negative ? -std::numeric_limits<ext>::quiet_NaN()
                      : std::numeric_limits<ext>::quiet_NaN();
  ext value;
  if (r.significand == 0) {
    value = 0.0L;
  } else if (r.exponent > extended_decimal_limit) {
    value = std::numeric_limits<ext>::max();
  } else if (r.exponent < -extended_decimal_limit) {
    value = 0.0L;
  } else {
    const std::int64_t kept = r.digits < 18 ? r.digits : 18;
    const std::int64_t scale = static_cast<std::int64_t>(r.exponent) + r.point_shift - kept;
    const ext m = static_cast<ext>(r.significand);
    if (scale >= 0) {
      value = m * power_of_ten(scale);
    } else {
      value = m / power_of_ten(-scale);
    }
    // An overflow of the scaling is delivered here, while the number is being read.
    asm volatile("fwait" : "+t"(value));
  }
  return r.negative ? -value : value;
}

float narrow_to_float(ext x) noexcept {
  // The usual case first: a normal float's range, where the store rounds to nearest, ties to
  // even, and cannot overflow. The comparisons are the quiet ones: a NaN must raise nothing.
  const ext magnitude = __builtin_fabsl(x);
  if (__builtin_isgreaterequal(magnitude, 0x1p-126L) && __builtin_isless(magnitude, 0x1p127L))
    return static_cast<float>(x);
  const extended_bits b = bits_of(x);
  const bool negative = (b.sign_exponent & 0x8000u) != 0;
  const int biased = b.sign_exponent & 0x7fff;
  const std::uint32_t sign = negative ? 0x80000000u : 0u;
  if (biased == 0x7fff) // infinity or NaN: unchanged (a NaN keeps its sign and is quiet)
    return static_cast<float>(x);
  if (b.significand == 0)
    return float_of_bits(sign);
  // Extended exponent bias 16383; the significand's integer bit is bit 63. A denormal extended
  // value lies far below 2^-149 and goes to zero with the other tiny ones.
  const int e = biased - 16383; // |x| in [2^e, 2^(e+1)) for a normal extended value
  if (e >= 128)
    return float_of_bits(sign | 0x7f800000u);
  if (e == 127) {
    // Cut toward zero: keep the top 24 bits of the significand.
    const std::uint32_t mantissa = static_cast<std::uint32_t>(b.significand >> 40) & 0x7fffffu;
    return float_of_bits(sign | (254u << 23) | mantissa);
  }
  if (e < -149 || biased == 0)
    return float_of_bits(sign);
  return static_cast<float>(x);
}

} // namespace tavrim
