#include "kinematics/trig.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kinematics/extended_internals.h"
#include "kinematics/trig_tables.h"

namespace tavrim {
namespace {

__extension__ typedef unsigned __int128 u128;
using u64 = std::uint64_t;

// The fixed-point formats. An unsigned 128-bit integer v stands for v 2^-bits:
//  - fixed_bits: the common format of the evaluation, values below 4, its last place far below
//    any extended ulp that matters here;
//  - reduced_bits: the remainder of the short reduction, two's complement, |r| < 1;
//  - step_bits: the table's steps k 2^-step_bits;
//  - table_bits: the table's sines and cosines;
//  - tail_bits: the small terms taken in double, below 2^-30;
//  - h_double_bits: the step remainder h as a 64-bit integer, on its way to a double.
constexpr int fixed_bits = 126;
constexpr int reduced_bits = 116;
constexpr int step_bits = 6;
constexpr int table_bits = 128;
constexpr int tail_bits = 94;
constexpr int h_double_bits = 68;
constexpr int half_pi_bits = 180;    // trig_tables::half_pi_180
constexpr int two_over_pi_words = 5; // trig_tables::two_over_pi_320, 2/pi 2^(64 words)
static_assert(table_bits - fixed_bits == 2, "table products land in the common format");

constexpr u128 make_u128(u64 hi, u64 lo) { return (static_cast<u128>(hi) << 64) | lo; }
constexpr u128 one = static_cast<u128>(1) << fixed_bits;

// The high 128 bits of the 256-bit product a * b, short by at most 3 units (the low-by-low
// product and the carries out of the middle are dropped).
inline u128 mul_high(u128 a, u128 b) {
  const u64 a1 = static_cast<u64>(a >> 64), a0 = static_cast<u64>(a);
  const u64 b1 = static_cast<u64>(b >> 64), b0 = static_cast<u64>(b);
  return static_cast<u128>(a1) * b1 + ((static_cast<u128>(a1) * b0) >> 64) +
         ((static_cast<u128>(a0) * b1) >> 64);
}

inline int leading_zeros(u128 v) {
  const u64 hi = static_cast<u64>(v >> 64);
  return hi != 0 ? __builtin_clzll(hi) : 64 + __builtin_clzll(static_cast<u64>(v));
}

// v 2^e, 2^65 <= v < 2^127, rounded once to the nearest extended value (ties to even), with
// the sign given. The values met here lie far inside the normal range. Without branches: the
// rounding of a random value is a coin toss.
__attribute__((always_inline)) inline extended_raw round_to_extended(u128 v, int e, bool negative) {
  const int drop = 64 - __builtin_clzll(static_cast<u64>(v >> 64)); // top bit at 63 + drop
  const u64 kept = static_cast<u64>(v >> drop);
  const u64 below = static_cast<u64>(v) << (64 - drop); // drop is 2 to 63
  // At most 2^64: a carry out of the 64 bits leaves exactly 2^64, which is 2^63 one place up.
  const u128 wide = static_cast<u128>(kept) + extended_internals::round_increment(kept, below);
  const auto carry = static_cast<unsigned>(wide >> 64);
  const u64 significand = static_cast<u64>(wide) | (static_cast<u64>(carry) << 63);
  const int top = 63 + drop + static_cast<int>(carry);
  return {negative, static_cast<std::uint16_t>(top + e + 16383), significand};
}

// Explicit integer bit set, quiet bit (bit 62) clear, payload nonzero.
constexpr extended_raw signalling_nan_raw = {false, 0x7fffu, 0x8000000000000001u};

// Where the fields become a value, the one place for each result type.
#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
// The x87 format: the significand in bytes 0 to 7, the exponent and the sign in bytes 8 and 9,
// little-endian as every x87 machine. Stored straight into the result, one 8-byte and one 2-byte
// store: never through a local that an fldt reads back, a 10-byte load that no store of 8 and 2
// bytes forwards to, so that it waits for both stores to reach the cache.
inline void store_fields(const extended_raw &f, void *out) {
  const auto sign_exponent = static_cast<std::uint16_t>((f.negative ? 0x8000u : 0u) | f.exponent);
  auto *bytes = static_cast<unsigned char *>(out);
  std::memcpy(bytes, &f.significand, 8);
  std::memcpy(bytes + 8, &sign_exponent, 2);
}
inline void deliver(const extended_raw &f, long double &out) { store_fields(f, &out); }
constexpr bool x87_layout = true;
#elif LDBL_MANT_DIG >= 64
// A wider long double (IEEE binary128 on Linux aarch64 and s390x) holds every extended value
// exactly: the significand, converted exactly, scaled exactly.
inline void deliver(const extended_raw &f, long double &out) {
  const long double magnitude = std::ldexp(static_cast<long double>(f.significand),
                                           static_cast<int>(f.exponent) - 16383 - 63);
  out = f.negative ? -magnitude : magnitude;
}
constexpr bool x87_layout = false;
#else
#error "the sine and cosine deliver a 64-bit significand: long double is too narrow here"
#endif

// The extended type writes the fields into its value its own way (on the x87 as store_fields
// does, straight into the bytes).
inline void deliver(const extended_raw &f, extended &out) { out.set_raw(f); }

// A double below 2^-30 in magnitude in the common format, to 2^-tail_bits, two's complement.
inline u128 fixed(double t) {
  return static_cast<u128>(static_cast<std::int64_t>(t * 0x1p94)) << (fixed_bits - tail_bits);
}
static_assert(tail_bits == 94, "fixed() scales by 2^94");

// 1/6 times 2^128, rounded.
constexpr u128 sixth = make_u128(0x2aaaaaaaaaaaaaaau, 0xaaaaaaaaaaaaaaabu);
constexpr double two_over_pi = 0x1.45f306dc9c883p-1;

// Below this the short reduction by half_pi_180 stays accurate to well below an extended ulp of
// the reduced angle (|r| > 2^-61 there unless n = 0); from it up the long one takes over.
constexpr double reduction_limit = 1024.0;
// Below this, sin a rounds to a and cos a to 1 (a^2/2 < 2^-65).
constexpr double tiny_angle = 0x1p-32;

// A reduced angle: |a| = n pi/2 + r, |r| <= pi/4 and a hair.
struct remainder {
  u128 magnitude;    // |r| in the common format
  bool negative;     // r < 0
  unsigned quadrant; // n mod 4
};

// |r| normalised for the sine of a small remainder: sin |r| = mul_high(top, f) 2^sin_exponent
// for f = sin |r| / |r| in the common format; top has its bit 127 set.
struct normalised {
  u128 top;
  int sin_exponent;
};

// sin a and cos a from the reduced angle, each rounded once to extended from a fixed-point value
// within about 2^-81 of it, relative: the fixed-point steps lose less than 2^-110; the rest is the
// tails taken in double (below 2^-32 of the result, each to a few 2^-53) and their conversion to
// 2^-94. small() gives the normalised |r|; it is asked for only when |r| < 1/128.
template <class Small>
__attribute__((always_inline)) inline void evaluate(const remainder &r, bool a_negative,
                                                    Small small, extended_raw &s, extended_raw &c) {
  // The table step k nearest |r|; h = |r| - k/64, |h| <= 1/128 + hair.
  const u128 u = r.magnitude;
  const auto k = static_cast<int>((static_cast<u64>(u >> (fixed_bits - step_bits - 1)) + 1) >> 1);
  const u128 step = static_cast<u128>(k) << (fixed_bits - step_bits);
  const u128 h = u - step;
  const u128 h_sign = 0 - (h >> 127); // all ones where h < 0
  const u128 hm = (h ^ h_sign) - h_sign;

  // cos h = 1 - z/2 + z^2 (1/24 - z/720 + z^2/40320) and sin h = h - h^3/6 + h z^2 (1/120 -
  // z/5040 + z^2/362880), z = h^2 <= 2^-14: the terms in z^2 lie below 2^-32 and are taken in
  // double (relative error a few 2^-53), on a chain beside the fixed-point one; the terms left
  // out lie below 2^-91.
  const u128 z = mul_high(hm, hm) << (128 - fixed_bits);
  const u128 cos_h = one - (z >> 1); // without its tail
  // h to 2^-68, with its sign: |h| 2^68 <= 2^61, so the low word of the shift holds it.
  const double hd = static_cast<double>(static_cast<std::int64_t>(
                        static_cast<u64>(h >> (fixed_bits - h_double_bits)))) *
                    0x1p-68;
  const double zd = hd * hd;
  const double zz = zd * zd;
  const double cos_tail = zz * 0x1.5555555555555p-5 - (zz * zd) * 0x1.6c16c16c16c17p-10 +
                          (zz * zz) * 0x1.a01a01a01a01ap-16;
  const double sin_tail_h = zz * 0x1.1111111111111p-7 - (zz * zd) * 0x1.a01a01a01a01ap-13 +
                            (zz * zz) * 0x1.71de3a556c734p-19; // over h
  const double sin_tail = hd * sin_tail_h;

  u128 sr, cr; // sin |r| and cos |r|
  int sin_exponent = -fixed_bits;
  if (k == 0) {
    // |r| < 1/128, perhaps far smaller: sin |r| = |r| f, f = 1 - z/6 + z^2 (...).
    const u128 f = one - mul_high(z, sixth) + fixed(sin_tail_h);
    const normalised n = small();
    sr = mul_high(n.top, f);
    sin_exponent = n.sin_exponent;
    cr = cos_h + fixed(cos_tail);
  } else {
    // sin(k/64 + h) = S cos h + C sin h and cos(k/64 + h) = C cos h - S sin h, S and C carrying
    // 2^-128 so that the products come out in the common format; both results exceed 2^-7.
    // h^3/6 as z times |h|/6, so that the fixed-point chain is three products deep.
    const trig_tables::step_entry &t = trig_tables::steps[k];
    const u128 S = make_u128(t.s[0], t.s[1]);
    const u128 C = make_u128(t.c[0], t.c[1]);
    const u128 sin_h = hm - (mul_high(z, mul_high(hm, sixth)) << (128 - fixed_bits));
    const u128 s_cos = mul_high(S, cos_h), c_sin = mul_high(C, sin_h);
    const u128 c_cos = mul_high(C, cos_h), s_sin = mul_high(S, sin_h);
    const double Sd = static_cast<double>(static_cast<std::int64_t>(t.s[0] >> 11)) * 0x1p-53;
    const double Cd = static_cast<double>(static_cast<std::int64_t>(t.c[0] >> 11)) * 0x1p-53;
    sr = s_cos + ((c_sin ^ h_sign) - h_sign) + fixed(Sd * cos_tail + Cd * sin_tail);
    cr = c_cos - ((s_sin ^ h_sign) - h_sign) + fixed(Cd * cos_tail - Sd * sin_tail);
  }

  // a = sign (n pi/2 + r): sin(q pi/2 + r) and cos(q pi/2 + r) are, for q = 0 .. 3, sin r,
  // cos r, -sin r, -cos r and cos r, -sin r, -cos r, sin r.
  const unsigned q = r.quadrant;
  const bool odd = (q & 1u) != 0, upper = (q >> 1) != 0;
  const bool s_negative = a_negative != (upper != (!odd && r.negative));
  const bool c_negative = odd ? (r.negative != !upper) : upper;
  // The swap for odd q by masks: q is a coin toss, a branch on it would be mispredicted.
  const u128 swap = 0 - static_cast<u128>(odd);
  const u128 differ = (sr ^ cr) & swap;
  const int exponent_differ = (sin_exponent ^ -fixed_bits) & -static_cast<int>(odd);
  s = round_to_extended(sr ^ differ, sin_exponent ^ exponent_differ, s_negative);
  c = round_to_extended(cr ^ differ, -fixed_bits ^ exponent_differ, c_negative);
}

// x = m 2^(e - 1075), m < 2^53, e its biased exponent.
struct double_parts {
  u64 m;
  int e;
};

inline double_parts parts_of(double x) {
  u64 bits;
  std::memcpy(&bits, &x, sizeof bits);
  return {(bits & 0x000fffffffffffffu) | 0x0010000000000000u, static_cast<int>(bits >> 52)};
}

// sin and cos of a, 2^-32 <= |a| < reduction_limit: the remainder from pi/2 to 181 bits.
// In line in each overload: the catalogue's path, its fields kept in registers.
__attribute__((always_inline)) inline void sin_cos_short(double a, extended_raw &s,
                                                         extended_raw &c) noexcept {
  const double x = std::fabs(a);

  // w = x 2^reduced_bits is an integer (x >= 2^-32 puts its last bit at or above 2^-84), m
  // shifted by 32 to 73 bits.
  const double_parts p = parts_of(x);
  const u128 w = static_cast<u128>(p.m) << (p.e - 1075 + reduced_bits);

  // n, the nearest number of quarter turns, from a double product: off by one at worst where x
  // lies within a hair of an odd multiple of pi/4, which only makes |r| a hair above pi/4.
  // Adding 1.5 2^52 rounds the product to an integer and leaves it in the low bits.
  constexpr double round_shift = 0x1.8p52;
  const double shifted = x * two_over_pi + round_shift;
  u64 shifted_bits;
  std::memcpy(&shifted_bits, &shifted, sizeof shifted_bits);
  const u64 n = shifted_bits & 0xffffu; // n <= 652

  // r 2^116 = w - n half_pi 2^-64 to within 2^-106, in two's complement (|r| < 1): enough for
  // |r| >= 1/128, where both results exceed 2^-7. Smaller remainders take the full width.
  const u64 *half_pi = trig_tables::half_pi_180;
  static_assert(half_pi_bits - 64 == reduced_bits, "the top two words of pi/2 give 2^116");
  const u128 half_pi_116 = make_u128(half_pi[0], half_pi[1]) + (half_pi[2] >> 63);
  const u128 r_signed = w - (static_cast<u128>(n) * static_cast<u64>(half_pi_116) +
                             (static_cast<u128>(n * static_cast<u64>(half_pi_116 >> 64)) << 64));
  const u128 r_sign = 0 - (r_signed >> 127); // all ones where r < 0
  const remainder r{((r_signed ^ r_sign) - r_sign) << (fixed_bits - reduced_bits), r_sign != 0,
                    static_cast<unsigned>(n) & 3u};

  // |r| 2^180 = x 2^180 - n half_pi in 192 bits, exact but for half_pi's rounding, normalised
  // (|r| > 2^-61 for the doubles here, the least at 29 pi/2, so r_high is not zero).
  const auto small = [&]() -> normalised {
    const u128 t0 = static_cast<u128>(n) * half_pi[2];
    const u128 t1 = static_cast<u128>(n) * half_pi[1] + static_cast<u64>(t0 >> 64);
    const u64 t2 = n * half_pi[0] + static_cast<u64>(t1 >> 64);
    const u64 low_product = static_cast<u64>(t0);
    u64 r0 = 0 - low_product;
    u128 r_high = w - make_u128(t2, static_cast<u64>(t1)) - (low_product != 0);
    if ((r_high >> 127) != 0) { // the same sign as r_signed's: |r| lies far above 2^-106
      r_high = ~r_high + (r0 == 0);
      r0 = 0 - r0;
    }
    const int lz = leading_zeros(r_high);
    const u128 top = lz < 64 ? (r_high << lz) | (r0 >> (64 - lz))
                             : (r_high << lz) | (static_cast<u128>(r0) << (lz - 64));
    // |r| = top 2^(-reduced_bits - lz), and mul_high takes 2^-128 against f's 2^-126.
    return {top, 2 - reduced_bits - lz};
  };
  evaluate(r, std::signbit(a), small, s, c);
}

// sin and cos of a, reduction_limit <= |a| < 2^53: x 2/pi from 320 bits of 2/pi, exact to
// 2^-267 against the least remainder of these doubles, above 2^-62 quarter turns.
// Out of line and cold: the catalogue's angles never come here.
__attribute__((noinline, cold)) void sin_cos_long(double a, extended_raw &s,
                                                  extended_raw &c) noexcept {
  const double_parts p = parts_of(std::fabs(a));
  const int k = p.e - 1075; // x = m 2^k, -42 <= k <= 0

  // x 2/pi = P 2^(k - 320), P = m times 2/pi 2^320 in six words, low first: the error of the
  // rounded-down 2/pi, m 2^k 2^-320, stays below 2^-267.
  constexpr int words = two_over_pi_words + 1;
  u64 product[words];
  u64 carry = 0;
  for (int i = 0; i < two_over_pi_words; ++i) {
    const u128 t =
        static_cast<u128>(p.m) * trig_tables::two_over_pi_320[two_over_pi_words - 1 - i] + carry;
    product[i] = static_cast<u64>(t);
    carry = static_cast<u64>(t >> 64);
  }
  product[words - 1] = carry;

  // Shifted left by 62 + k (20 to 62), the product's two lowest integer bits, n mod 4, come to
  // the top of the six words and its fraction of a quarter turn below them, in units of 2^-382.
  const int shift = 62 + k;
  u64 v[words];
  for (int i = words - 1; i > 0; --i)
    v[i] = (product[i] << shift) | (product[i - 1] >> (64 - shift));
  v[0] = product[0] << shift;
  unsigned quadrant = static_cast<unsigned>(v[words - 1] >> 62);
  v[words - 1] &= 0x3fffffffffffffffu;
  // A fraction of a half turn or more rounds n up and leaves r negative: 1 - fraction.
  const bool negative = (v[words - 1] >> 61) != 0;
  if (negative) {
    quadrant = (quadrant + 1) & 3u;
    u64 borrow = 0;
    for (int i = 0; i < words; ++i) {
      const u64 d = 0 - v[i] - borrow;
      borrow = (v[i] | borrow) != 0;
      v[i] = d;
    }
    v[words - 1] &= 0x3fffffffffffffffu;
  }

  // The fraction's 128 leading bits, F, its top bit at position top (of the 382): the fraction
  // is F 2^(top - 127 - 382), F 2^127 or more. It lies above 2^-62 quarter turns, so the top is
  // in the upper two words and three words hold F.
  int i = words - 1;
  while (i > 2 && v[i] == 0)
    --i;
  const int lz = __builtin_clzll(v[i] | 1u);
  const u128 pair = make_u128(v[i], v[i - 1]);
  const u128 F = lz == 0 ? pair : (pair << lz) | (v[i - 2] >> (64 - lz));
  const int top = 64 * i + 63 - lz;

  // |r| = fraction pi/2: R = F (pi/2 2^126) 2^-128, so |r| = R 2^(top - 507), R at least 2^125.
  const u128 half_pi_126 = make_u128(trig_tables::half_pi_126[0], trig_tables::half_pi_126[1]);
  const u128 R = mul_high(F, half_pi_126);
  const int right = 507 - top - fixed_bits; // |r| 2^126 = R 2^-right
  const remainder r{right >= 128 ? 0 : R >> right, negative, quadrant};
  const auto small = [&]() -> normalised {
    const int rz = leading_zeros(R);
    // |r| = (R << rz) 2^(top - 507 - rz); mul_high takes 2^-128 against f's 2^-126.
    return {R << rz, top - 507 - rz + 2};
  };
  evaluate(r, std::signbit(a), small, s, c);
}

// The values that need no fields: outside the limit, and for a tiny angle, where sin a is a
// itself (with the sign of a zero), exact in extended, and cos a is 1.
long double outside_limit(long double) noexcept { return signalling_nan(); }
extended outside_limit(extended) noexcept { return extended::from_raw(signalling_nan_raw); }
long double exact(double a, long double) noexcept { return static_cast<long double>(a); }
extended exact(double a, extended) noexcept { return extended::from_double(a); }

// Both overloads: the same fields, delivered as T.
template <class T> inline void sin_cos_as(double a, T &s, T &c) noexcept {
  if (!inside_argument_limit(a)) {
    s = outside_limit(T());
    c = outside_limit(T());
    return;
  }
  const double magnitude = std::fabs(a);
  if (magnitude < tiny_angle) {
    s = exact(a, T());
    c = exact(1.0, T());
    return;
  }
  extended_raw fs, fc;
  if (magnitude < reduction_limit)
    sin_cos_short(a, fs, fc);
  else
    sin_cos_long(a, fs, fc);
  deliver(fs, s);
  deliver(fc, c);
}

// Both angles in the short reduction's range, the common case, as one body of code without a
// call between the two; else each the general way.
template <class T>
inline void sin_cos_pair_as(double a, double b, T &sa, T &ca, T &sb, T &cb) noexcept {
  const double ma = std::fabs(a), mb = std::fabs(b);
  if ((ma >= tiny_angle) & (ma < reduction_limit) & (mb >= tiny_angle) & (mb < reduction_limit)) {
    extended_raw fsa, fca, fsb, fcb;
    sin_cos_short(a, fsa, fca);
    sin_cos_short(b, fsb, fcb);
    deliver(fsa, sa);
    deliver(fca, ca);
    deliver(fsb, sb);
    deliver(fcb, cb);
    return;
  }
  sin_cos_as(a, sa, ca);
  sin_cos_as(b, sb, cb);
}

} // namespace

bool inside_argument_limit(double a) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  // Biased exponent 1076 is 2^53; infinities and NaNs have 2047.
  return ((bits >> 52) & 0x7ffu) < 1076u;
}

long double signalling_nan() noexcept {
  if constexpr (x87_layout) {
    long double out;
    deliver(signalling_nan_raw, out);
    return out;
  } else {
    return std::numeric_limits<long double>::signaling_NaN();
  }
}

void sin_cos(double a, long double &s, long double &c) noexcept { sin_cos_as(a, s, c); }

void sin_cos(double a, extended &s, extended &c) noexcept { sin_cos_as(a, s, c); }

void sin_cos(double a, double b, extended &sa, extended &ca, extended &sb, extended &cb) noexcept {
  sin_cos_pair_as(a, b, sa, ca, sb, cb);
}

} // namespace tavrim
