#include "kinematics/trig.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kinematics/extended_internals.h"
#include "kinematics/trig_detail.h"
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

// The fast route, for the catalogue's angles: 2^-32 <= |a| < 2^10, in double-double arithmetic.
//
// It gives a value F of sin a and of cos a with |F - exact| <= 2^-86 |exact| (the bound is built
// up below, step by step), and uses it only where it decides the rounding: the exact route's
// value A lies within 2^-81 of the exact one, so where F lies farther than 2^-80 |F| from every
// midpoint of the extended format, no midpoint lies between F and A (|F - A| <= (2^-86 + 2^-81)
// |exact| < 2^-80 |F|), A is none, and both round to the same extended value: the one given here.
// Elsewhere (about 2^-15 of angles, and the rare remainders below 2^-27) the angle goes to the
// exact route. So the values are the exact route's, bit for bit, on every machine.
//
// Only +, - and * on doubles, rounded to nearest, in the order written (-frounding-math, no FMA
// contraction): every double machine computes the same. No value it meets is a NaN, an infinity,
// above 2^11 or below 2^-250 unless zero, so nothing overflows, underflows or is invalid: inexact
// alone is raised. u = 2^-53 below, the unit roundoff.
//
// The steps:
//  1. Reduction: |a| = n pi/2 + r, with pi/2 in three parts, P1 + P2 + P3 (trig_tables). n < 2^10
//     and P1, P2 multiples of 2^-42 and 2^-85 with at most 43 bits: n P1, n P2 exact; x - n P1
//     exact (both multiples of ulp(x), the difference below 1 <= 2 ulp(x) 2^52 for x >= 1/2; n = 0
//     leaves x); the sum with -n P2 exact as s + e (a fast two-sum: |n P2| <= 2^-34.5 lies below
//     |x - n P1| wherever |s| >= 2^-27, and n = 0 leaves e = 0). Left: |P1 + P2 + P3 - pi/2| <=
//     2^-139, n times it <= 2^-129.6; n P3 rounded, <= 2^-129.6; r_l = e - n P3 rounded,
//     <= u (|e| + 2^-76.5) <= 2^-106 |s| + 2^-129.6. So r = s + r_l within 2^-105.9 |r| +
//     2^-128, which for |r| >= 2^-27 is 2^-100.9 |r|; sin and cos move by at most that, relative
//     to sin r >= 0.9 |r| and cos r >= 0.7: 2^-100.5. n = 0 leaves r = x exactly; below 2^-27
//     otherwise the angle goes to the exact route. |r_l| <= 2^-52 |r|.
//  2. The step: k = nearest(256 |s|) <= 201 (|r| <= pi/4 + 2^-41.9, n being off by one at
//     worst), t = |s| - k/256 exact (Sterbenz for k >= 1), |t| <= 2^-9. The angle is
//     y + r_l, y = k/256 + t: sin(y + r_l) = sin y + r_l cos y - r_l^2/2 sin y..., taken as
//     sin y + r_l ch (ch the double sum's high part, within 2^-51 of cos y): error 2^-102.8
//     relative, the same for the cosine.
//  3. sin y = S cq + C st and cos y = C cq - S st, S and C the table's sin and cos of k/256 as
//     double pairs (within 2^-106), cq = cos t, st = sin t. Each product of pairs is the exact
//     product of the high parts (Dekker's, by 26-bit halves) and the two cross products:
//     relative error the factors' errors + 2^-92.5 (the cross terms below 2^-40.5 of the product,
//     rounded twice and added to the exact low part).
//     z = t^2 exactly as z_h + z_l. cos t - 1 = q_h + q_l: q_h = -z_h/2, q_l = z_h^2 (1/24 -
//     z_h/720 + z_h^2/40320) - z_l/2: the terms left out below z^5/10! <= 2^-111, z_h^2 for z^2
//     2^-52 of z^2/24, the chain's roundings 7u of z^2/24 <= 2^-21.6 z/2: within 2^-72 z
//     <= 2^-90; 1 + q as a fast two-sum and the low part rounded once, u 2^-40.6 <= 2^-93.5:
//     cq within 2^-89.9. sin t - t = m = u' P, u' = t z (t z_h exact, t z_l rounded: 2^-104) and
//     P = -1/6 + z/120 - z^2/5040 + z^3/362880 as the pair (-1/6 high, its low part plus the rest
//     in double): terms left out 2^-97 relative, z_h for z and the chain's roundings within 2^-72
//     of P; m as a product within 2^-71; st = t + m as a fast two-sum: |m| <= 2^-20.5 |st|, so st
//     within 2^-91.5 + 2^-104.
//     With |S cq| <= 2.3 sin y, |C st| <= 1.2 sin y, |C cq| <= 1.5 cos y, |S st| <= 2^-9 cos y
//     (sin y >= 0.9 y, S <= k/256 <= 2 y, |t| <= y, cos y >= 0.7), the products err by at most
//     2.3 (2^-89.9 + 2^-92.5) + 1.2 (2^-91.5 + 2^-92.5) <= 2^-87.9 of sin y and 1.5 (2^-89.9 +
//     2^-92.5) + 2^-9 <= 2^-89 of cos y; the sums' two-sum is exact and their low parts' three
//     roundings 2^-104.
//  Total: 2^-87.9 + 2^-100.5 + 2^-102.8 + 2^-104 <= 2^-87.8, taken as 2^-86. The final fast
//  two-sum leaves F = hi + lo with |lo| <= ulp(hi)/2, exactly.

constexpr double split_factor = 134217729.0; // 2^27 + 1: Veltkamp's split into 26-bit halves

// The upper 26 bits of a, |a| < 2^900; a - split_high(a) holds the rest in 26 bits.
template <class V> __attribute__((always_inline)) inline V split_high(V a) {
  const V t = a * split_factor;
  return t - (t - a);
}

// a b exactly as p + e. Two ways, the same p and e (both exact): Dekker's, by the 26-bit halves
// of a and b, on every machine; a fused multiply-add, on x86-64 machines that have one (chosen
// when the program starts, see fast_route_uses_fma).
struct dekker {
  template <class V> __attribute__((always_inline)) static void product(V a, V b, V &p, V &e) {
    const V a1 = split_high(a), a2 = a - a1, b1 = split_high(b), b2 = b - b1;
    p = a * b;
    e = ((a1 * b1 - p) + a1 * b2 + a2 * b1) + a2 * b2;
  }
};

#if defined(__x86_64__) && defined(__GNUC__)
#define TAVRIM_TRIG_FMA 1
// Only inside the functions built for FMA (target "fma"), where __builtin_fma is one instruction.
struct fused {
  __attribute__((always_inline)) static void product(double a, double b, double &p, double &e) {
    p = a * b;
    e = __builtin_fma(a, b, -p);
  }
};
#endif

// The double pair (h, l) times (bh, bl): the exact product of the high parts and the two cross
// products (step 3).
template <class P, class V>
__attribute__((always_inline)) inline void pair_product(V h, V l, V bh, V bl, V &p, V &e) {
  P::product(h, bh, p, e);
  e = e + (h * bl + l * bh);
}

// Step 1: n, s (for the least-remainder test), r_h = s and r_l, for x = |a| < 2^10.
template <class V> struct fast_reduction { V n, s, h, l; };

template <class V> __attribute__((always_inline)) inline fast_reduction<V> fast_reduce(V x) {
  constexpr double round_shift = 0x1.8p52;
  const V n = (x * two_over_pi + round_shift) - round_shift;
  const V t1 = x - n * trig_tables::half_pi_part1; // exact
  const V p2 = n * trig_tables::half_pi_part2;     // exact
  const V s = t1 - p2;
  const V e = (t1 - s) - p2; // fast two-sum, exact where |s| >= 2^-27 or n = 0 (step 1)
  return {n, s, s, e - n * trig_tables::half_pi_part3};
}

// Steps 2 and 3 from t, r_l and the table's pairs: sin and cos of k/256 + t + r_l as hi + lo.
template <class P, class V>
__attribute__((always_inline)) inline void fast_evaluate(V t, V rl, V Sh, V Sl, V Ch, V Cl, V &s_hi,
                                                         V &s_lo, V &c_hi, V &c_lo) {
  V zh, zl;
  P::product(t, t, zh, zl);

  // cos t = cq_h + cq_l.
  // The polynomials in z_h by its powers side by side (Estrin), the chains short.
  const V zz = zh * zh;
  const V Q = (0x1.5555555555555p-5 + zh * -0x1.6c16c16c16c17p-10) + zz * 0x1.a01a01a01a01ap-16;
  const V qh = zh * -0.5;
  const V ql = zz * Q + zl * -0.5;
  const V cqh = 1.0 + qh;
  const V cql = (qh - (cqh - 1.0)) + ql;

  // sin t = st_h + st_l = t + m, m = t z P.
  V uh, ul;
  P::product(t, zh, uh, ul);
  ul = ul + t * zl;
  const V Pl =
      trig_tables::minus_sixth_low +
      zh * ((0x1.1111111111111p-7 + zh * -0x1.a01a01a01a01ap-13) + zz * 0x1.71de3a556c734p-19);
  const double Ph = trig_tables::minus_sixth_high;
  V mh, ml;
  P::product(uh, V(Ph), mh, ml);
  ml = ml + (uh * Pl + ul * Ph);
  const V sth = t + mh;
  const V stl = (mh - (sth - t)) + ml;

  // The four products of pairs and their sums.
  V ah, al, bh, bl, ch, cl, dh, dl;
  pair_product<P>(Sh, Sl, cqh, cql, ah, al); // S cos t
  pair_product<P>(Ch, Cl, sth, stl, bh, bl); // C sin t
  pair_product<P>(Ch, Cl, cqh, cql, ch, cl); // C cos t
  pair_product<P>(Sh, Sl, sth, stl, dh, dl); // S sin t
  const V sh = ah + bh;
  const V sbb = sh - ah;
  const V se = (ah - (sh - sbb)) + (bh - sbb);
  const V mdh = -dh;
  const V chh = ch + mdh;
  const V cbb = chh - ch;
  const V ce = (ch - (chh - cbb)) + (mdh - cbb);
  const V sl = (se + (al + bl)) + chh * rl;
  const V cll = (ce + (cl - dl)) - sh * rl;
  s_hi = sh + sl;
  s_lo = sl - (s_hi - sh);
  c_hi = chh + cll;
  c_lo = cll - (c_hi - chh);
}

// hi + lo, positive, |lo| <= ulp(hi)/2, rounded to the extended format: true where it lies
// farther than 2^-16 extended ulps (2^-80 |hi + lo| or more) from every midpoint, false else and
// where hi is a power of two with lo negative (the value in the binade below: left to the exact
// route). With 2^e <= hi < 2^(e+1) and u = 2^(e-63) the extended ulp there, hi lies on the grid
// (its ulp is 2^11 u) and the rounding is hi + nearest(lo/u) u: lo + 1.5 2^52 u lies in the
// binade of ulp u (|lo| <= 2^10 u), so the sum rounds lo to a multiple of u, leaves it in its
// low bits and gives back the multiple and the rest exactly.
__attribute__((always_inline)) inline bool round_pair(double hi, double lo, extended_raw &out) {
  u64 bits;
  std::memcpy(&bits, &hi, sizeof bits);
  const u64 fraction = bits & 0x000fffffffffffffu, exponent_bits = bits - fraction;
  double power; // 2^e
  std::memcpy(&power, &exponent_bits, sizeof power);
  const double shifter = power * 0x1.8p-11; // 1.5 2^52 u
  const double sum = lo + shifter;
  const double multiple = sum - shifter; // exact
  const double rest = lo - multiple;     // exact, at most u/2
  u64 sum_bits, shifter_bits;
  std::memcpy(&sum_bits, &sum, sizeof sum_bits);
  std::memcpy(&shifter_bits, &shifter, sizeof shifter_bits);
  out = {false, static_cast<std::uint16_t>((exponent_bits >> 52) - 1023 + 16383),
         ((fraction | 0x0010000000000000u) << 11) + (sum_bits - shifter_bits)};
  // (1/2 - 2^-16) u = 2^e (2^-64 - 2^-79), exact.
  return (std::fabs(rest) < power * (0x1p-64 - 0x1p-79)) & !((lo < 0.0) & (fraction == 0));
}

// The biased exponents of 2^-32 and 2^10: the fast route's range, decided on the bits.
inline bool inside_fast_range(double a) {
  u64 bits;
  std::memcpy(&bits, &a, sizeof bits);
  return ((bits >> 52) & 0x7ffu) - 991u < 42u;
}

// One lane's step 2: the sign of r, |r_h|, r_l with it, k, t and the quadrant; false where the
// remainder is below 2^-27 (n not zero).
struct fast_lane {
  double t, rl;
  const trig_tables::fine_step *entry;
  unsigned quadrant;
  bool r_negative, ok;
};

__attribute__((always_inline)) inline fast_lane fast_step(double n, double s, double h, double l) {
  constexpr double round_shift = 0x1.8p52;
  // |r| by the sign's multiple, exact, without a branch: the sign is a coin toss.
  const bool r_negative = std::signbit(h);
  const double sign = std::copysign(1.0, h);
  const double rh = h * sign, rl = l * sign;
  const double k = (rh * 256.0 + round_shift) - round_shift;
  const auto ki = static_cast<int>(k);
  const bool ok = (n == 0.0) | (std::fabs(s) >= 0x1p-27);
  return {rh - k * 0x1p-8,
          rl,
          &trig_tables::fine_steps[ki],
          static_cast<unsigned>(static_cast<int>(n)) & 3u,
          r_negative,
          ok};
}

// One lane's end: the fields of sin a and cos a from sin |r| and cos |r|, signed and swapped by
// the quadrant as in evaluate(); false where either is left to the exact route.
__attribute__((always_inline)) inline bool fast_finish(double s_hi, double s_lo, double c_hi,
                                                       double c_lo, const fast_lane &lane,
                                                       bool a_negative, extended_raw &s,
                                                       extended_raw &c) {
  extended_raw fs, fc;
  const bool s_ok = round_pair(s_hi, s_lo, fs), c_ok = round_pair(c_hi, c_lo, fc);
  const bool ok = s_ok & c_ok & lane.ok;
  const unsigned q = lane.quadrant;
  const bool odd = (q & 1u) != 0, upper = (q >> 1) != 0;
  const bool s_negative = a_negative != (upper != (!odd && lane.r_negative));
  const bool c_negative = odd ? (lane.r_negative != !upper) : upper;
  const u64 swap = 0 - static_cast<u64>(odd);
  const u64 differ = (fs.significand ^ fc.significand) & swap;
  const auto exponent_differ =
      static_cast<std::uint16_t>((fs.exponent ^ fc.exponent) & static_cast<std::uint16_t>(swap));
  s = {s_negative, static_cast<std::uint16_t>(fs.exponent ^ exponent_differ),
       fs.significand ^ differ};
  c = {c_negative, static_cast<std::uint16_t>(fc.exponent ^ exponent_differ),
       fc.significand ^ differ};
  return ok;
}

// The fast route for one angle inside its range.
template <class P>
__attribute__((always_inline)) inline bool sin_cos_fast_one(double a, extended_raw &s,
                                                            extended_raw &c) {
  const fast_reduction<double> r = fast_reduce(std::fabs(a));
  const fast_lane lane = fast_step(r.n, r.s, r.h, r.l);
  double sh, sl, ch, cl;
  fast_evaluate<P>(lane.t, lane.rl, lane.entry->s[0], lane.entry->s[1], lane.entry->c[0],
                   lane.entry->c[1], sh, sl, ch, cl);
  return fast_finish(sh, sl, ch, cl, lane, std::signbit(a), s, c);
}

// The fast route for two angles inside its range: the two chains in one body of code, which the
// machine overlaps (each is a long chain of dependent operations; two-lane vectors gain nothing
// over that here, their packing and unpacking costing what the paired operations save).
template <class P>
__attribute__((always_inline)) inline void sin_cos_fast_two(double a, double b, extended_raw out[4],
                                                            bool taken[2]) {
  const fast_reduction<double> ra = fast_reduce(std::fabs(a)), rb = fast_reduce(std::fabs(b));
  const fast_lane la = fast_step(ra.n, ra.s, ra.h, ra.l), lb = fast_step(rb.n, rb.s, rb.h, rb.l);
  double sa_hi, sa_lo, ca_hi, ca_lo, sb_hi, sb_lo, cb_hi, cb_lo;
  fast_evaluate<P>(la.t, la.rl, la.entry->s[0], la.entry->s[1], la.entry->c[0], la.entry->c[1],
                   sa_hi, sa_lo, ca_hi, ca_lo);
  fast_evaluate<P>(lb.t, lb.rl, lb.entry->s[0], lb.entry->s[1], lb.entry->c[0], lb.entry->c[1],
                   sb_hi, sb_lo, cb_hi, cb_lo);
  taken[0] = fast_finish(sa_hi, sa_lo, ca_hi, ca_lo, la, std::signbit(a), out[0], out[1]);
  taken[1] = fast_finish(sb_hi, sb_lo, cb_hi, cb_lo, lb, std::signbit(b), out[2], out[3]);
}

// The route's two ways with the exact route behind: the fields of one angle, or of two, inside
// the fast range. Out of line where the products are fused (a function of its own for the
// instruction set); the choice once, when the program starts: a program that calls before that
// takes Dekker's way, which gives the same values.
// The exact route for an angle the fast one hands over: rare, out of line.
__attribute__((noinline, cold)) void handed_over(double a, extended_raw &s, extended_raw &c) {
  sin_cos_short(a, s, c);
}

template <class P>
__attribute__((always_inline)) inline void one_fields(double a, extended_raw f[2]) {
  if (!sin_cos_fast_one<P>(a, f[0], f[1]))
    handed_over(a, f[0], f[1]);
}
template <class P>
__attribute__((always_inline)) inline void two_fields(double a, double b, extended_raw f[4]) {
  bool taken[2];
  sin_cos_fast_two<P>(a, b, f, taken);
  if (!taken[0])
    handed_over(a, f[0], f[1]);
  if (!taken[1])
    handed_over(b, f[2], f[3]);
}

#ifdef TAVRIM_TRIG_FMA
__attribute__((target("fma"), noinline)) void one_fields_fused(double a, extended_raw f[2]) {
  one_fields<fused>(a, f);
}
__attribute__((target("fma"), noinline)) void two_fields_fused(double a, double b,
                                                               extended_raw f[4]) {
  two_fields<fused>(a, b, f);
}
__attribute__((target("fma"), noinline)) bool fast_one_checked(double a, extended_raw &s,
                                                               extended_raw &c) {
  return sin_cos_fast_one<fused>(a, s, c);
}
__attribute__((target("fma"), noinline)) void fast_two_checked(double a, double b,
                                                               extended_raw out[4], bool taken[2]) {
  sin_cos_fast_two<fused>(a, b, out, taken);
}
bool cpu_has_fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
}
const bool fast_route_uses_fma = cpu_has_fma();
#endif

inline void fast_one(double a, extended_raw f[2]) {
#ifdef TAVRIM_TRIG_FMA
  if (fast_route_uses_fma) {
    one_fields_fused(a, f);
    return;
  }
#endif
  one_fields<dekker>(a, f);
}

inline void fast_two(double a, double b, extended_raw f[4]) {
#ifdef TAVRIM_TRIG_FMA
  if (fast_route_uses_fma) {
    two_fields_fused(a, b, f);
    return;
  }
#endif
  two_fields<dekker>(a, b, f);
}

// The values that need no fields: outside the limit, and for a tiny angle, where sin a is a
// itself (with the sign of a zero), exact in extended, and cos a is 1.
long double outside_limit(long double) noexcept { return signalling_nan(); }
extended outside_limit(extended) noexcept { return extended::from_raw(signalling_nan_raw); }
long double exact(double a, long double) noexcept { return static_cast<long double>(a); }
extended exact(double a, extended) noexcept { return extended::from_double(a); }

// The exact route's fields for 2^-32 <= |a| < 2^53.
inline void sin_cos_exact(double a, extended_raw &s, extended_raw &c) noexcept {
  if (std::fabs(a) < reduction_limit)
    sin_cos_short(a, s, c);
  else
    sin_cos_long(a, s, c);
}

// Both overloads: the same fields, delivered as T.
template <class T> inline void sin_cos_as(double a, T &s, T &c) noexcept {
  extended_raw fs, fc;
  if (inside_fast_range(a)) {
    extended_raw f[2];
    fast_one(a, f);
    deliver(f[0], s);
    deliver(f[1], c);
    return;
  }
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
  sin_cos_exact(a, fs, fc);
  deliver(fs, s);
  deliver(fc, c);
}

// Both angles in the fast route's range, the common case, as one body of code;
// a lane it leaves goes to the exact route alone; else each the general way.
template <class T>
inline void sin_cos_pair_as(double a, double b, T &sa, T &ca, T &sb, T &cb) noexcept {
  const bool a_fast = inside_fast_range(a), b_fast = inside_fast_range(b);
  if (a_fast & b_fast) {
    extended_raw f[4];
    fast_two(a, b, f);
    deliver(f[0], sa);
    deliver(f[1], ca);
    deliver(f[2], sb);
    deliver(f[3], cb);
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

namespace trig_detail {

bool inside_fast_range(double a) noexcept { return tavrim::inside_fast_range(a); }

bool fast_route_fused() noexcept {
#ifdef TAVRIM_TRIG_FMA
  return fast_route_uses_fma;
#else
  return false;
#endif
}

bool sin_cos_fast(double a, extended_raw &s, extended_raw &c, product_way way) noexcept {
#ifdef TAVRIM_TRIG_FMA
  if (way == product_way::fused && fast_route_uses_fma)
    return fast_one_checked(a, s, c);
#endif
  (void)way;
  return sin_cos_fast_one<dekker>(a, s, c);
}

void sin_cos_fast_pair(double a, double b, extended_raw out[4], bool taken[2],
                       product_way way) noexcept {
#ifdef TAVRIM_TRIG_FMA
  if (way == product_way::fused && fast_route_uses_fma) {
    fast_two_checked(a, b, out, taken);
    return;
  }
#endif
  (void)way;
  sin_cos_fast_two<dekker>(a, b, out, taken);
}

void sin_cos_reference(double a, extended_raw &s, extended_raw &c) noexcept {
  sin_cos_exact(a, s, c);
}

} // namespace trig_detail

} // namespace tavrim
