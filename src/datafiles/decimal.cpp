#include "datafiles/decimal.h"

#include <cstring>

#include "datafiles/powers_of_ten.h"
#include "kinematics/extended_internals.h"

namespace tavrim {
namespace {

__extension__ typedef unsigned __int128 u128;

constexpr std::int32_t extended_decimal_limit = 4932;

// 10^k exact in the extended format (k <= 27: 5^27 < 2^64), its significand shifted up to bit
// 63 with nothing lost.
constexpr extended_raw exact_power_raw(int k) {
  u128 p = 1;
  for (int i = 0; i < k; ++i)
    p *= 10;
  int top = 127;
  while ((p >> top) == 0)
    --top;
  const u128 significand = top >= 63 ? p >> (top - 63) : p << (63 - top);
  return {false, static_cast<std::uint16_t>(16383 + top), static_cast<std::uint64_t>(significand)};
}

template <int... K> struct exact_power_table {
  const extended at[sizeof...(K)] = {extended::from_raw(exact_power_raw(K))...};
};

// 10^0 .. 10^27. For these the product of the partial powers below involves exact factors only,
// so it is exact and equals the entry.
const exact_power_table<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                        21, 22, 23, 24, 25, 26, 27>
    exact_powers{};

// 10^(2^k) for k = 3 .. 12 (powers_of_ten.h).
template <std::size_t... K> struct rounded_power_table {
  const extended at[sizeof...(K)] = {extended::from_raw(rounded_power_raws[K])...};
};
const rounded_power_table<0, 1, 2, 3, 4, 5, 6, 7, 8, 9> big_powers{};

// The power of ten that scales the kept digits M to the number: exponent + point_shift minus the
// digits kept (at most 18).
std::int64_t scale_of(const decimal_record &r) noexcept {
  const std::int64_t kept = r.digits < 18 ? r.digits : 18;
  return static_cast<std::int64_t>(r.exponent) + r.point_shift - kept;
}

constexpr extended_raw infinity_raw = {false, 0x7fff, 0x8000000000000000u};
constexpr extended_raw quiet_nan_raw = {false, 0x7fff, 0xc000000000000000u};
constexpr extended_raw largest_raw = {false, 0x7ffe, 0xffffffffffffffffu};
constexpr extended_raw zero_raw = {false, 0, 0};

extended power_of_ten(std::int64_t p) noexcept {
  if (p < 28)
    return exact_powers.at[p];
  if (p > extended_decimal_limit)
    return extended::from_raw(infinity_raw);
  extended power = exact_powers.at[p & 7]; // 10^(p mod 8)
  for (int k = 0; k < 10; ++k) {
    if ((p >> (k + 3)) & 1)
      power = power * big_powers.at[k];
  }
  return power;
}

float float_of_bits(std::uint32_t u) noexcept {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// The integer route for the common numbers: M / 10^p for p = 1 .. 27, and M itself, rounded to
// the extended format and then to a float exactly as the extended route does, without its divider.
//
// R_p = floor(2^(127 + L) / 10^p) + 1 with 2^(L-1) <= 10^p < 2^L, so 2^127 < R_p < 2^128 and
// R_p exceeds 2^(127 + L) / 10^p by less than 1. Z = M R_p then exceeds M 2^(127 + L) / 10^p by
// less than M < 2^60.
struct reciprocal {
  std::uint64_t hi, lo;
  int L;
};

constexpr int bit_length(u128 x) {
  int n = 0;
  for (; x != 0; x >>= 1)
    ++n;
  return n;
}

constexpr reciprocal make_reciprocal(int p) {
  u128 d = 1;
  for (int i = 0; i < p; ++i)
    d *= 10;
  const int L = bit_length(d);
  // Long division of 2^(127 + L) by d, one bit at a time.
  u128 q = 0, r = 1;
  for (int i = 0; i < 127 + L; ++i) {
    r <<= 1;
    q <<= 1;
    if (r >= d) {
      r -= d;
      q |= 1;
    }
  }
  q += 1;
  return {static_cast<std::uint64_t>(q >> 64), static_cast<std::uint64_t>(q), L};
}

template <int... P> struct reciprocal_table {
  static constexpr reciprocal entries[sizeof...(P)] = {make_reciprocal(P)...};
};

constexpr reciprocal_table<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                           21, 22, 23, 24, 25, 26, 27>
    reciprocals{};

// A 64-bit significand sig (top bit set) times 2^(e - 63), rounded to a float, nearest, ties to
// even; e lies well inside the normal range of floats.
inline std::uint32_t float_bits_of(std::uint64_t sig, int e, bool negative) noexcept {
  return extended_internals::narrow_normal<std::uint32_t, 23, 127>(negative ? 1u : 0u, e, sig);
}

// The float for M / 10^p (p = 1 .. 27) or M (p = 0), or false where the integer route cannot
// decide the rounding to extended (an exact or nearly exact tie or quotient): the extended route
// then does the work.
inline bool integer_route(std::uint64_t m, int p, bool negative, float &out) noexcept {
  if (p == 0) {
    // M is below 2^60: exact in extended.
    const int top = 63 - __builtin_clzll(m);
    out = float_of_bits(float_bits_of(m << (63 - top), top, negative));
    return true;
  }
  const reciprocal &r = reciprocals.entries[p];
  // Z = M R, 192 bits: z2 z1 z0.
  const u128 low = static_cast<u128>(m) * r.lo;
  const u128 high = static_cast<u128>(m) * r.hi;
  const u128 middle = (low >> 64) + static_cast<std::uint64_t>(high);
  std::uint64_t z0 = static_cast<std::uint64_t>(low);
  std::uint64_t z1 = static_cast<std::uint64_t>(middle);
  std::uint64_t z2 =
      static_cast<std::uint64_t>(high >> 64) + static_cast<std::uint64_t>(middle >> 64);
  // Z >= R > 2^127; shift its leading bit to bit 191. The error of Z, below 2^60, grows with
  // the shift to below 2^60 2^s <= 2^65 in units of the last bit, s = 191 - (leading bit) and
  // M 2^127 <= Z.
  int leading;
  if (z2 != 0) {
    const int s = __builtin_clzll(z2);
    if (s != 0) {
      z2 = (z2 << s) | (z1 >> (64 - s));
      z1 = (z1 << s) | (z0 >> (64 - s));
      z0 <<= s;
    }
    leading = 191 - s;
  } else {
    // Z < 2^128: M is 1, so Z = R and z1 has its top bit set.
    z2 = z1;
    z1 = z0;
    z0 = 0;
    leading = 127;
  }
  // The 128 bits below the significand decide the rounding, unless the error could move them
  // across zero or across one half.
  constexpr std::uint64_t margin = std::uint64_t{1} << 2; // 2^66 in units of z0: z1 units of 2^64
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  if (z1 < margin)
    return false;
  if (z1 >= half && z1 < half + margin)
    return false;
  std::uint64_t sig = z2;
  int e = leading - 127 - r.L; // the quotient lies in [2^e, 2^(e + 1))
  sig += static_cast<std::uint64_t>(z1 >= half);
  if (sig == 0) { // rounded up to the next power of two
    sig = std::uint64_t{1} << 63;
    ++e;
  }
  out = float_of_bits(float_bits_of(sig, e, negative));
  return true;
}

} // namespace

extended decimal_to_extended(const decimal_record &r) noexcept {
  if (r.form == decimal_record::kind::infinity) {
    const extended infinity = extended::from_raw(infinity_raw);
    return r.negative ? -infinity : infinity;
  }
  if (r.form == decimal_record::kind::nan) {
    const extended nan = extended::from_raw(quiet_nan_raw);
    return r.negative ? -nan : nan;
  }
  extended value;
  if (r.significand == 0) {
    value = extended::from_raw(zero_raw);
  } else if (r.exponent > extended_decimal_limit) {
    value = extended::from_raw(largest_raw);
  } else if (r.exponent < -extended_decimal_limit) {
    value = extended::from_raw(zero_raw);
  } else {
    const std::int64_t scale = scale_of(r);
    const extended m = extended::from_uint64(r.significand);
    if (scale >= 0) {
      const extended power = power_of_ten(scale);
      value = m * power;
    } else {
      const extended power = power_of_ten(-scale);
      value = m / power;
    }
    // An overflow of the scaling stops the run here, while the number is being read.
    extended::wait();
  }
  return r.negative ? -value : value;
}

float narrow_to_float(extended x) noexcept {
  // Read from the fields, so that no comparison can raise anything (a NaN must not).
  const extended_raw b = x.raw();
  const int biased = b.exponent;
  // The extended exponent bias is 16383; |x| lies in [2^e, 2^(e+1)) for a normal value.
  const int e = biased - 16383;
  // The usual case first: a normal float's range, where the store rounds to nearest, ties to
  // even, and cannot overflow.
  if (e >= -126 && e < 127)
    return x.to_float();
  const std::uint32_t sign = b.negative ? 0x80000000u : 0u;
  if (biased == 0x7fff) // infinity or NaN: unchanged (a NaN keeps its sign and is quiet)
    return x.to_float();
  if (b.significand == 0)
    return float_of_bits(sign);
  if (e >= 128)
    return float_of_bits(sign | 0x7f800000u);
  if (e == 127) {
    // Cut toward zero: keep the top 24 bits of the significand.
    const std::uint32_t mantissa = static_cast<std::uint32_t>(b.significand >> 40) & 0x7fffffu;
    return float_of_bits(sign | (254u << 23) | mantissa);
  }
  // A denormal extended value lies far below 2^-149 and goes to zero with the other tiny ones.
  if (e < -149 || biased == 0)
    return float_of_bits(sign);
  return x.to_float();
}

float decimal_to_float(const decimal_record &r) noexcept {
  if (r.form == decimal_record::kind::finite && r.significand != 0 &&
      r.exponent >= -extended_decimal_limit && r.exponent <= extended_decimal_limit) {
    const std::int64_t scale = scale_of(r);
    float f;
    if (scale <= 0 && scale >= -27 &&
        integer_route(r.significand, static_cast<int>(-scale), r.negative, f))
      return f;
  }
  return narrow_to_float(decimal_to_extended(r));
}

} // namespace tavrim
