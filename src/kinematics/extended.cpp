#include "kinematics/extended.h"

#include "kinematics/extended_internals.h"

namespace tavrim {
namespace {

using extended_internals::integer_bit;
using extended_internals::quiet_bit;
using extended_internals::round_increment;
using extended_internals::u128;

// A value from its fields as they are (exponent below 0x8000).
software_extended value_of(bool negative, std::uint32_t exponent,
                           std::uint64_t significand) noexcept {
  return software_extended::from_raw({negative, static_cast<std::uint16_t>(exponent), significand});
}

// The software status word and traps of this thread.
thread_local unsigned status = 0;
thread_local unsigned trap_mask = 0;
thread_local extended_trap_handler trap_handler = nullptr;

[[gnu::cold]] void raise(unsigned flags) noexcept {
  status |= flags;
  if ((flags & trap_mask) != 0 && trap_handler != nullptr)
    trap_handler(flags & trap_mask);
}

software_extended default_nan() noexcept { return value_of(true, 0x7fff, integer_bit | quiet_bit); }

software_extended infinity(bool negative) noexcept {
  return value_of(negative, 0x7fff, integer_bit);
}

software_extended zero(bool negative) noexcept { return value_of(negative, 0, 0); }

enum class kind { zero, finite, infinity, quiet_nan, signalling_nan, unsupported };

// An operand taken apart: finite nonzero values with the integer bit set and the exponent
// lowered below 1 for a subnormal, so that the cores see every finite value alike.
struct unpacked {
  kind k;
  bool negative;
  std::int32_t exponent;
  std::uint64_t significand;

  bool nan() const noexcept {
    return k == kind::quiet_nan || k == kind::signalling_nan || k == kind::unsupported;
  }
};

unpacked unpack(software_extended x) noexcept {
  const extended_raw r = x.raw();
  unpacked u{kind::finite, r.negative, r.exponent, r.significand};
  if (r.exponent == 0x7fff) {
    if ((r.significand & integer_bit) == 0)
      u.k = kind::unsupported; // pseudo-infinity or pseudo-NaN
    else if ((r.significand << 1) == 0)
      u.k = kind::infinity;
    else
      u.k = (r.significand & quiet_bit) != 0 ? kind::quiet_nan : kind::signalling_nan;
  } else if (r.exponent == 0) {
    if (r.significand == 0) {
      u.k = kind::zero;
    } else {
      // A subnormal, or a pseudo-denormal (integer bit set), which has the same value.
      const int lz = __builtin_clzll(r.significand);
      u.significand = r.significand << lz;
      u.exponent = 1 - lz;
    }
  } else if ((r.significand & integer_bit) == 0) {
    u.k = kind::unsupported; // unnormal
  }
  return u;
}

// The x87's choice between NaN operands (at least one of a and b is a NaN or unsupported).
software_extended nan_result(const unpacked &a, software_extended x, const unpacked &b,
                             software_extended y) noexcept {
  if (a.k == kind::unsupported || b.k == kind::unsupported) {
    raise(extended_flag::invalid);
    return default_nan();
  }
  if (a.k == kind::signalling_nan || b.k == kind::signalling_nan)
    raise(extended_flag::invalid);
  const bool a_nan = a.nan(), b_nan = b.nan();
  software_extended pick = a_nan ? x : y;
  if (a_nan && b_nan && a.k != b.k) {
    pick = a.k == kind::quiet_nan ? x : y;
  } else if (a_nan && b_nan) {
    const std::uint64_t ma = x.raw().significand, mb = y.raw().significand;
    if (ma != mb)
      pick = ma > mb ? x : y;
    else
      pick = !a.negative ? x : y;
  }
  const extended_raw r = pick.raw();
  return value_of(r.negative, 0x7fff, r.significand | quiet_bit);
}

} // namespace

unsigned software_extended::test_flags(unsigned mask) noexcept { return status & mask; }
void software_extended::clear_flags() noexcept { status = 0; }
void software_extended::set_traps(unsigned mask, extended_trap_handler handler) noexcept {
  trap_mask = mask;
  trap_handler = handler;
}

software_extended software_extended::cold::round(bool negative, std::int32_t exponent,
                                                 std::uint64_t high, std::uint64_t low) noexcept {
  if (exponent >= 1) {
    std::uint64_t rounded = high + round_increment(high, low);
    if (rounded == 0) {
      rounded = integer_bit;
      ++exponent;
    }
    if (exponent >= 0x7fff) {
      raise(extended_flag::overflow);
      return infinity(negative);
    }
    return make(negative, static_cast<std::uint32_t>(exponent), rounded);
  }
  // Tiny: the significand moved right to the exponent 1 of the subnormals, the bits that fall
  // off kept as a sticky bit, and rounded there once.
  const u128 s = extended_internals::shift_right_jam((static_cast<u128>(high) << 64) | low,
                                                     static_cast<std::uint32_t>(1 - exponent));
  std::uint64_t h = static_cast<std::uint64_t>(s >> 64);
  const std::uint64_t l = static_cast<std::uint64_t>(s);
  h += round_increment(h, l);
  if (l != 0)
    raise(extended_flag::underflow);
  // A carry into bit 63 gives the smallest normal, exponent 1.
  return make(negative, static_cast<std::uint32_t>(h >> 63), h);
}

software_extended software_extended::cold::add(software_extended x, software_extended y,
                                               bool subtract) noexcept {
  const unpacked a = unpack(x);
  unpacked b = unpack(y);
  if (a.nan() || b.nan())
    return nan_result(a, x, b, y); // a - b keeps the sign of a NaN b
  b.negative = b.negative != subtract;
  if (a.k == kind::infinity || b.k == kind::infinity) {
    if (a.k == kind::infinity && b.k == kind::infinity && a.negative != b.negative) {
      raise(extended_flag::invalid);
      return default_nan();
    }
    return infinity(a.k == kind::infinity ? a.negative : b.negative);
  }
  if (a.k == kind::zero && b.k == kind::zero)
    return zero(a.negative && b.negative);
  // A zero and a finite value: that value, re-encoded (a pseudo-denormal comes out normal).
  if (a.k == kind::zero)
    return round(b.negative, b.exponent, b.significand, 0);
  if (b.k == kind::zero)
    return round(a.negative, a.exponent, a.significand, 0);
  return add_core(a.negative, a.exponent, a.significand, b.negative, b.exponent, b.significand);
}

software_extended software_extended::cold::multiply(software_extended x,
                                                    software_extended y) noexcept {
  const unpacked a = unpack(x), b = unpack(y);
  if (a.nan() || b.nan())
    return nan_result(a, x, b, y);
  const bool negative = a.negative != b.negative;
  if (a.k == kind::infinity || b.k == kind::infinity) {
    if (a.k == kind::zero || b.k == kind::zero) {
      raise(extended_flag::invalid);
      return default_nan();
    }
    return infinity(negative);
  }
  if (a.k == kind::zero || b.k == kind::zero)
    return zero(negative);
  return multiply_core(negative, a.exponent, a.significand, b.exponent, b.significand);
}

software_extended software_extended::cold::divide(software_extended x,
                                                  software_extended y) noexcept {
  const unpacked a = unpack(x), b = unpack(y);
  if (a.nan() || b.nan())
    return nan_result(a, x, b, y);
  const bool negative = a.negative != b.negative;
  if (a.k == kind::infinity) {
    if (b.k == kind::infinity) {
      raise(extended_flag::invalid);
      return default_nan();
    }
    return infinity(negative);
  }
  if (b.k == kind::infinity)
    return zero(negative);
  if (b.k == kind::zero) {
    if (a.k == kind::zero) {
      raise(extended_flag::invalid);
      return default_nan();
    }
    raise(extended_flag::divide_by_zero);
    return infinity(negative);
  }
  if (a.k == kind::zero)
    return zero(negative);
  return divide_core(negative, a.exponent, a.significand, b.exponent, b.significand);
}

namespace {

// fld of a float or a double that is not normal: zeros, subnormals (made normal: every one is
// normal in the extended format), infinities, NaNs (a signalling one raises invalid and is
// quieted; the payload moves to the top of the significand).
software_extended widen(bool negative, std::uint32_t exponent, std::uint64_t fraction,
                        int fraction_bits, std::int32_t bias) noexcept {
  const std::uint32_t all_ones = (fraction_bits == 52) ? 0x7ffu : 0xffu;
  if (exponent == all_ones) {
    const std::uint64_t m = integer_bit | (fraction << (63 - fraction_bits));
    if (fraction == 0)
      return infinity(negative);
    if ((m & quiet_bit) == 0)
      raise(extended_flag::invalid);
    return value_of(negative, 0x7fff, m | quiet_bit);
  }
  if (fraction == 0)
    return zero(negative);
  // A subnormal: fraction * 2^(1 - bias - fraction_bits).
  const int lz = __builtin_clzll(fraction);
  const std::int32_t e = 1 - bias - fraction_bits + 63 - lz + 16383;
  return value_of(negative, static_cast<std::uint32_t>(e), fraction << lz);
}

} // namespace

software_extended software_extended::cold::sum_of_products(float a1, float b1, float a2,
                                                           float b2) noexcept {
  const software_extended first = software_extended::multiply_floats(a1, b1);
  const software_extended second = software_extended::multiply_floats(a2, b2);
  return first + second;
}

software_extended software_extended::cold::sum_of_products(float a1, float b1, float a2, float b2,
                                                           float a3, float b3) noexcept {
  const software_extended pair = sum_of_products(a1, b1, a2, b2);
  const software_extended third = software_extended::multiply_floats(a3, b3);
  return pair + third;
}

software_extended
software_extended::cold::widen_float(extended_internals::float_fields f) noexcept {
  return widen(f.sign() != 0, f.exponent(), f.fraction(), 23, 127);
}

software_extended
software_extended::cold::widen_double(extended_internals::double_fields d) noexcept {
  return widen(d.sign() != 0, d.exponent(), d.fraction(), 52, 1023);
}

software_extended software_extended::from_int64(std::int64_t i) noexcept {
  const bool negative = i < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  if (magnitude == 0)
    return software_extended();
  const int lz = __builtin_clzll(magnitude);
  return make(negative, static_cast<std::uint32_t>(16383 + 63 - lz), magnitude << lz);
}

software_extended software_extended::from_uint64(std::uint64_t u) noexcept {
  if (u == 0)
    return software_extended();
  const int lz = __builtin_clzll(u);
  return make(false, static_cast<std::uint32_t>(16383 + 63 - lz), u << lz);
}

namespace {

// fst to a binary format with fraction_bits stored fraction bits, the given bias and all-ones
// exponent: the pattern, sign at bit fraction_bits + exponent_bits.
std::uint64_t narrow(software_extended x, int fraction_bits, std::int32_t bias,
                     std::uint32_t all_ones) noexcept {
  const unpacked u = unpack(x);
  const int sign_shift = fraction_bits + (all_ones == 0x7ffu ? 11 : 8);
  const std::uint64_t sign = static_cast<std::uint64_t>(u.negative) << sign_shift;
  const std::uint64_t infinity_bits = static_cast<std::uint64_t>(all_ones) << fraction_bits;
  const std::uint64_t quiet = 1ull << (fraction_bits - 1);
  switch (u.k) {
  case kind::zero:
    return sign;
  case kind::infinity:
    return sign | infinity_bits;
  case kind::unsupported:
    raise(extended_flag::invalid);
    return (1ull << sign_shift) | infinity_bits | quiet;
  case kind::signalling_nan:
    raise(extended_flag::invalid);
    [[fallthrough]];
  case kind::quiet_nan:
    return sign | infinity_bits | quiet | ((u.significand << 1) >> (64 - fraction_bits));
  case kind::finite:
    break;
  }
  // The value is significand * 2^(exponent - 16383 - 63); in the target, the biased exponent
  // of the integer bit.
  std::int32_t e = u.exponent - 16383 + bias;
  // Bits below the target's precision: 63 - fraction_bits, more when the result is subnormal.
  std::uint32_t drop = static_cast<std::uint32_t>(63 - fraction_bits);
  if (e < 1) {
    drop += static_cast<std::uint32_t>(1 - e);
    e = 1; // subnormal results carry exponent field 0, but the integer bit stands for 1
  }
  // below: the dropped bits, left-aligned (bit 63 is the half of kept's last place).
  std::uint64_t kept, below;
  if (drop >= 64) {
    kept = 0;
    // Beyond 64 places the integer bit lies below the half: sticky only.
    below = drop == 64 ? u.significand : 1;
  } else {
    kept = u.significand >> drop;
    below = u.significand << (64 - drop);
  }
  kept += round_increment(kept, below);
  // The store detects tininess after rounding (the arithmetic before): a value just below the
  // smallest normal that rounds to it at full precision is not tiny.
  const std::int32_t unbounded = u.exponent - 16383 + bias;
  bool tiny = unbounded < 1;
  if (unbounded == 0) {
    const std::uint32_t d = static_cast<std::uint32_t>(63 - fraction_bits);
    const std::uint64_t k = u.significand >> d;
    tiny =
        !(round_increment(k, u.significand << (64 - d)) != 0 && k == (2ull << fraction_bits) - 1);
  }
  if (tiny && below != 0)
    raise(extended_flag::underflow);
  // kept has the integer bit at fraction_bits when normal; a carry moves it one up.
  if (kept >> (fraction_bits + 1)) {
    kept >>= 1;
    ++e;
  }
  if (kept >> fraction_bits == 0)
    return sign | kept; // subnormal (or zero): exponent field 0
  if (e >= static_cast<std::int32_t>(all_ones)) {
    raise(extended_flag::overflow);
    return sign | infinity_bits;
  }
  return sign | (static_cast<std::uint64_t>(e) << fraction_bits) |
         (kept & ((1ull << fraction_bits) - 1));
}

} // namespace

float software_extended::cold::to_float(software_extended x) noexcept {
  const std::uint32_t bits = static_cast<std::uint32_t>(narrow(x, 23, 127, 0xffu));
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

double software_extended::cold::to_double(software_extended x) noexcept {
  const std::uint64_t bits = narrow(x, 52, 1023, 0x7ffu);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::int64_t software_extended::to_int64() const noexcept {
  constexpr std::int64_t indefinite = INT64_MIN;
  const unpacked u = unpack(*this);
  if (u.k == kind::zero)
    return 0;
  if (u.k != kind::finite) {
    raise(extended_flag::invalid);
    return indefinite;
  }
  const std::int32_t power = u.exponent - 16383; // of the integer bit
  if (power < -1)
    return 0; // below a half
  if (power > 63) {
    raise(extended_flag::invalid);
    return indefinite;
  }
  // below: the fraction's bits, left-aligned (bit 63 is the half).
  std::uint64_t kept, below;
  if (power == 63) {
    kept = u.significand;
    below = 0;
  } else if (power == -1) {
    kept = 0;
    below = u.significand;
  } else {
    const std::uint32_t drop = static_cast<std::uint32_t>(63 - power);
    kept = u.significand >> drop;
    below = u.significand << (64 - drop);
  }
  const std::uint64_t magnitude = kept + round_increment(kept, below); // kept < 2^64 - 1 when up
  if (magnitude > (u.negative ? integer_bit : integer_bit - 1)) {
    raise(extended_flag::invalid);
    return indefinite;
  }
  return u.negative ? static_cast<std::int64_t>(0 - magnitude)
                    : static_cast<std::int64_t>(magnitude);
}

software_extended::ordering software_extended::compare(software_extended x, software_extended y,
                                                       bool signalling) noexcept {
  const unpacked a = unpack(x), b = unpack(y);
  if (a.nan() || b.nan()) {
    // fcomi raises invalid on any NaN, fucomi on a signalling or unsupported one only.
    const bool loud = a.k == kind::signalling_nan || a.k == kind::unsupported ||
                      b.k == kind::signalling_nan || b.k == kind::unsupported;
    if (signalling || loud)
      raise(extended_flag::invalid);
    return ordering::unordered;
  }
  if (a.k == kind::zero && b.k == kind::zero)
    return ordering::equal;
  // Order by sign, then by magnitude (exponent, then significand; infinities above all).
  auto magnitude_less = [](const unpacked &p, const unpacked &q) {
    if (p.k == kind::zero)
      return q.k != kind::zero;
    if (q.k == kind::zero)
      return false;
    if (p.k == kind::infinity)
      return false;
    if (q.k == kind::infinity)
      return true;
    return p.exponent != q.exponent ? p.exponent < q.exponent : p.significand < q.significand;
  };
  const bool a_negative = a.negative && a.k != kind::zero;
  const bool b_negative = b.negative && b.k != kind::zero;
  if (a_negative != b_negative)
    return a_negative ? ordering::less : ordering::greater;
  const bool less = a_negative ? magnitude_less(b, a) : magnitude_less(a, b);
  const bool greater = a_negative ? magnitude_less(a, b) : magnitude_less(b, a);
  return less ? ordering::less : (greater ? ordering::greater : ordering::equal);
}

} // namespace tavrim
