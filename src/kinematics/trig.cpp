#include "kinematics/trig.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavrim {
namespace {

// Fixed point: an unsigned 128-bit integer v stands for v * 2^-126 unless said otherwise, so
// that values up to 4 fit and the last place lies far below any extended ulp that matters here.
__extension__ typedef unsigned __int128 u128;
using u64 = std::uint64_t;

constexpr u128 make_u128(u64 hi, u64 lo) { return (static_cast<u128>(hi) << 64) | lo; }
constexpr u128 one = static_cast<u128>(1) << 126;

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

// Writes v * 2^e, 2^65 <= v < 2^127, rounded once to the nearest extended value (ties to even),
// with the sign given, straight into the bits of out. The values met here lie far inside the
// normal range. Without branches: the rounding of a random value is a coin toss.
inline void store_extended(u128 v, int e, bool negative, long double &out) {
  const int drop = 64 - __builtin_clzll(static_cast<u64>(v >> 64)); // top bit at 63 + drop
  const u128 lsb = (v >> drop) & 1;
  const u128 rounded = v + ((static_cast<u128>(1) << (drop - 1)) - 1) + lsb;
  // At most 2^64: a carry out of the 64 bits leaves exactly 2^64, which is 2^63 one place up.
  const u128 wide = rounded >> drop;
  const auto carry = static_cast<unsigned>(wide >> 64);
  const u64 significand = static_cast<u64>(wide) | (static_cast<u64>(carry) << 63);
  const int top = 63 + drop + static_cast<int>(carry);
  const auto sign_exponent = static_cast<std::uint16_t>((negative ? 0x8000u : 0u) |
                                                        static_cast<unsigned>(top + e + 16383));
  unsigned char bytes[10];
  std::memcpy(bytes, &significand, 8);
  std::memcpy(bytes + 8, &sign_exponent, 2);
  std::memcpy(&out, bytes, 10);
}

// A double below 2^-30 in magnitude in fixed point, to 2^-94, two's complement.
inline u128 fixed(double t) {
  return static_cast<u128>(static_cast<std::int64_t>(t * 0x1p94)) << 32;
}

struct table_entry {
  u64 s[2], c[2]; // sin(k/64) and cos(k/64) times 2^128, high word first, rounded
};

// sin(k/64) and cos(k/64) for k = 1 .. 51, from a 400-bit evaluation; k/64 for k = 51 lies
// beyond pi/4, the largest reduced angle. Entry 0 is not used.
constexpr table_entry table[52] = {
    {{0x0000000000000000u, 0x0000000000000000u},
     {0x0000000000000000u, 0x0000000000000000u}}, // 0/64
    {{0x03fff5555dddda9du, 0xaa938cac1f113dcau},
     {0xfff8000aaaa4fa51u, 0x4514074bde6ace45u}}, // 1/64
    {{0x07ffaaabbbba1ba3u, 0x2bf904ddb51e4656u},
     {0xffe000aaa93e9589u, 0x576da4ec94946fb9u}}, // 2/64
    {{0x0bfee008197dd454u, 0xcc841722cd0cc475u},
     {0xffb8035fefccf674u, 0xc4a9f9b72a141836u}}, // 3/64
    {{0x0ffd557776a76d5au, 0x5d259b2f692d4acbu},
     {0xff800aaa4fa69a65u, 0x070f73284de215b9u}}, // 4/64
    {{0x13facb12d1755a9bu, 0x79bab59ae5d278c9u},
     {0xff381a094f7b771au, 0x05e641b4834be063u}}, // 5/64
    {{0x17f701032550e41au, 0xfc2d1800501a1008u},
     {0xfee035fbf35cda63u, 0x2056a6bf1b6b28e0u}}, // 6/64
    {{0x1bf1b78568391d7au, 0x461077a9331f2958u},
     {0xfe78640074cd88f5u, 0x1ebc368c35611b2bu}}, // 7/64
    {{0x1feaaeee86ee35cau, 0x069a86721f89f85au},
     {0xfe00aa93eade9b6du, 0x1e6a129df6f18ce5u}}, // 8/64
    {{0x23e1a7af5f9d5d48u, 0x8357b344b2da517au},
     {0xfd791131e25e97abu, 0x54c7b317625d2cc1u}}, // 9/64
    {{0x27d66258bacd96a3u, 0xeb335b365c87d594u},
     {0xfce1a053e621438bu, 0x6d60c76e8c45bf0bu}}, // 10/64
    {{0x2bc89f9f424de548u, 0x5de7ce03b2514953u},
     {0xfc3a6170f767ac73u, 0x5d63d99a9d439e1eu}}, // 11/64
    {{0x2fb8205f75e56a2bu, 0x56a1c4792f856258u},
     {0xfb835efcf670dd2cu, 0xe6fe7924697eea14u}}, // 12/64
    {{0x33a4a5a19d862467u, 0x10f602c44df4fa51u},
     {0xfabca467fb3cb8f1u, 0xd069f01d8ea33adeu}}, // 13/64
    {{0x378df09db8c332ceu, 0x0d2b53d865582e45u},
     {0xf9e63e1d9e8b6f6fu, 0x2e296bae5b5ed9c1u}}, // 14/64
    {{0x3b73c2bf6b4b9f66u, 0x8ef9499c81f0d965u},
     {0xf90039843324f9b9u, 0x40416c1984b6cbedu}}, // 15/64
    {{0x3f55dda9e62aed75u, 0x13bd7b8e6a3d1636u},
     {0xf80aa4fbef750ba7u, 0x83d33cb95f94f8a4u}}, // 16/64
    {{0x4334033bcd90d660u, 0x4f5f36c1d4b84452u},
     {0xf7058fde0788dfc8u, 0x05b8fe88789e4f42u}}, // 17/64
    {{0x470df5931ae1d946u, 0x076fe0dcff47fe32u},
     {0xf5f10a7bb77d3dfau, 0x0c1da8b578427833u}}, // 18/64
    {{0x4ae37710fad27c8au, 0xa9c4cf96c03519bau},
     {0xf4cd261d3e6c15bbu, 0x369c8758630d2ac0u}}, // 19/64
    {{0x4eb44a5da74f6002u, 0x07aaa090f0734e29u},
     {0xf399f500c9e9fd37u, 0xae9957263dab8877u}}, // 20/64
    {{0x5280326c3cf48182u, 0x3ba6bb08eac82c21u},
     {0xf2578a595224dd2eu, 0x6bfa2eb2f99cc675u}}, // 21/64
    {{0x5646f27e8bd65cbeu, 0x3a5d61ff06572291u},
     {0xf105fa4d66b607a6u, 0x7d44e04272520443u}}, // 22/64
    {{0x5a084e28e35fda27u, 0x76dfdbbb5531d74du},
     {0xefa559f5ec3aec3au, 0x4eb03319278a2d42u}}, // 23/64
    {{0x5dc40955d9084f48u, 0xa94675a2498de5d8u},
     {0xee35bf5ccac89052u, 0xcd91ddb734d3a47eu}}, // 24/64
    {{0x6179e84a09a5258au, 0x40e9b5face03e526u},
     {0xecb7417b8d4ee3feu, 0xc37aba4073aa48f2u}}, // 25/64
    {{0x6529afa7d51b1296u, 0x31ec197c0a840a12u},
     {0xeb29f839f201fd13u, 0xb93796827916a78fu}}, // 26/64
    {{0x68d3247314332797u, 0x3bc712bcc4ccddc4u},
     {0xe98dfc6c6be031e6u, 0x0dd3089cbdd18a76u}}, // 27/64
    {{0x6c760c14c8585a51u, 0xdbd34660ae6c52acu},
     {0xe7e367d2956cfb16u, 0xb6aa11e5419cd005u}}, // 28/64
    {{0x70122c5ec5028c8cu, 0xff33abf4fd340cccu},
     {0xe62a551594b970a7u, 0x70b15d41d4c0e484u}}, // 29/64
    {{0x73a74b8f52947b68u, 0x1baf6928eb3fb021u},
     {0xe462dfc670d421abu, 0x3d1a15901228f147u}}, // 30/64
    {{0x77353054ca72690du, 0x4c6e171fd99e6b3au},
     {0xe28d245c58baef72u, 0x225e232abc003c43u}}, // 31/64
    {{0x7abba1d12c17bfa1u, 0xd92f0d93f60ded9au},
     {0xe0a94032dbea7cedu, 0xbddd9da2fafad985u}}, // 32/64
    {{0x7e3a679daaf25c67u, 0x6542bcb4028d0964u},
     {0xdeb7518814a7a931u, 0xbbcc88c109cd41c5u}}, // 33/64
    {{0x81b149ce34caa5a4u, 0xe650f8d09fd4d6aau},
     {0xdcb7777ac4207051u, 0x68f31e3eb780ce9du}}, // 34/64
    {{0x852010f4f0800521u, 0x378bd8dd614753d1u},
     {0xdaa9d20860827063u, 0xfde51c09e855e993u}}, // 35/64
    {{0x88868625b4e1dbb2u, 0x3133101330225272u},
     {0xd88e820b1526311du, 0xd561efbc0c1a9a53u}}, // 36/64
    {{0x8be472f9776d809au, 0xf2b88171243d63d6u},
     {0xd665a937b4ef2b1fu, 0x6d51bad6d988a442u}}, // 37/64
    {{0x8f39a191b2ba6122u, 0xa3fa4f41d5a3ffd4u},
     {0xd42f6a1b9f0168cdu, 0xf031c2f63c8d9305u}}, // 38/64
    {{0x9285dc9bc45dd9eau, 0x3d02457bcce59c41u},
     {0xd1ebe81a95ee752eu, 0x48a26bcd32d6e923u}}, // 39/64
    {{0x95c8ef544210ec0bu, 0x91c49bd2aa09e851u},
     {0xcf9b476c897c25c5u, 0xbfe750dd3f308eafu}}, // 40/64
    {{0x9902a58a45e27bedu, 0x68412b426b675ed5u},
     {0xcd3dad1b5328a2e4u, 0x59f993f4f510881au}}, // 41/64
    {{0x9c32cba2b14156efu, 0x05256c4f857991cau},
     {0xcad33f00658fe5e8u, 0x204bbc0f3a66a0e7u}}, // 42/64
    {{0x9f592e9b66a9cf90u, 0x6a3c7aa3c1019985u},
     {0xc85c23c26ed7b6f0u, 0x14ef546c47929682u}}, // 43/64
    {{0xa2759c0e79c35582u, 0x527c32b55f5405c2u},
     {0xc5d882d2ee48030cu, 0x7c07d28e981e3480u}}, // 44/64
    {{0xa587e23555bb0808u, 0x6d02b9c662cdd293u},
     {0xc348846bbd363133u, 0x8ffe2bfe9dd1381au}}, // 45/64
    {{0xa88fcfebd9a8dd47u, 0xe2f3c76ef9e24399u},
     {0xc0ac518c8b6ae710u, 0xba37a3eeb90cb15bu}}, // 46/64
    {{0xab8d34b36acd9872u, 0x10ed343ec65d7e3bu},
     {0xbe0413f84f2a771cu, 0x614946a88cbf4da2u}}, // 47/64
    {{0xae7fe0b5fc786b2du, 0x966e1d6af140a488u},
     {0xbb4ff632a908f73eu, 0xc151839cb9d993b5u}}, // 48/64
    {{0xb167a4c90d63c424u, 0x4cf5493b7cc23bd4u},
     {0xb890237d3bb3c284u, 0xb614a0539016bfa1u}}, // 49/64
    {{0xb44452709a597529u, 0x05913765434a59d1u},
     {0xb5c4c7d4f7dae915u, 0xac786ccf4b1a498du}}, // 50/64
    {{0xb715bbe205ef06f1u, 0x8d67a8052ace9125u},
     {0xb2ee0fef5c65cf9au, 0x0f92e3320e22d00fu}}, // 51/64
};

// pi/2 times 2^180, rounded: 181 bits, in three words, high first. Off by at most 2^-181, so
// n pi/2 for n <= 652 is off by less than 2^-171.
constexpr u64 half_pi[3] = {0x001921fb54442d18u, 0x469898cc51701b83u, 0x9a252049c1114cfau};
// 1/6 times 2^128, rounded.
constexpr u128 sixth = make_u128(0x2aaaaaaaaaaaaaaau, 0xaaaaaaaaaaaaaaabu);
constexpr double two_over_pi = 0x1.45f306dc9c883p-1;

// Reduction by half_pi stays accurate to well below an extended ulp of the reduced angle for
// every double below this bound (|r| > 2^-61 there unless n = 0); larger angles go to the
// library.
constexpr double reduction_limit = 1024.0;
// Below this, sin a rounds to a and cos a to 1 (a^2/2 < 2^-65).
constexpr double tiny_angle = 0x1p-32;

// sin and cos of a, 2^-32 <= |a| < reduction_limit, each rounded once to extended from a
// fixed-point value within about 2^-81 of it, relative: the fixed-point steps lose less than
// 2^-110; the rest is the tails taken in double (below 2^-32 of the result, each to a few 2^-53)
// and their conversion to 2^-94. Measured: correctly rounded on every angle tried.
void sin_cos_reduced(double a, long double &s, long double &c) noexcept {
  const bool a_negative = std::signbit(a);
  const double x = std::fabs(a);

  // x = m 2^(e - 1075) with m < 2^53 and e its biased exponent; w = x 2^116 is an integer
  // (x >= 2^-32 puts its last bit at or above 2^-84), m shifted by 32 to 73 bits.
  u64 bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int e = static_cast<int>(bits >> 52);
  const u64 m = (bits & 0x000fffffffffffffu) | 0x0010000000000000u;
  const u128 w = static_cast<u128>(m) << (e - 1075 + 116);

  // n, the nearest number of quarter turns, from a double product: off by one at worst where x
  // lies within a hair of an odd multiple of pi/4, which only makes |r| a hair above pi/4.
  // Adding 1.5 2^52 rounds the product to an integer and leaves it in the low bits.
  constexpr double round_shift = 0x1.8p52;
  const double shifted = x * two_over_pi + round_shift;
  u64 shifted_bits;
  std::memcpy(&shifted_bits, &shifted, sizeof shifted_bits);
  const u64 n = shifted_bits & 0xffffu; // n <= 652

  // r 2^116 = w - n half_pi 2^-64 to within 2^-106, in two's complement (|r| < 1): enough for
  // |r| >= 1/128, where both results exceed 2^-7. Smaller reduced angles take the full width.
  const u128 half_pi_116 = make_u128(half_pi[0], half_pi[1]) + (half_pi[2] >> 63);
  const u128 r_signed = w - (static_cast<u128>(n) * static_cast<u64>(half_pi_116) +
                             (static_cast<u128>(n * static_cast<u64>(half_pi_116 >> 64)) << 64));
  const u128 r_sign = 0 - (r_signed >> 127); // all ones where r < 0
  const bool r_negative = r_sign != 0;
  // |r| in fixed point, and the table step k nearest it; h = |r| - k/64, |h| <= 1/128 + hair.
  const u128 u = ((r_signed ^ r_sign) - r_sign) << 10;
  const auto k = static_cast<int>((static_cast<u64>(u >> 119) + 1) >> 1);
  const u128 step = static_cast<u128>(k) << 120;
  const u128 h = u - step;
  const u128 h_sign = 0 - (h >> 127); // all ones where h < 0
  const u128 hm = (h ^ h_sign) - h_sign;

  // cos h = 1 - z/2 + z^2 (1/24 - z/720 + z^2/40320) and sin h = h - h^3/6 + h z^2 (1/120 -
  // z/5040 + z^2/362880), z = h^2 <= 2^-14: the terms in z^2 lie below 2^-32 and are taken in
  // double (relative error a few 2^-53), on a chain beside the fixed-point one; the terms left
  // out lie below 2^-91.
  const u128 z = mul_high(hm, hm) << 2;
  const u128 cos_h = one - (z >> 1); // without its tail
  // h to 2^-68, with its sign: |h| 2^68 <= 2^61, so the low word of the shift holds it.
  const double hd =
      static_cast<double>(static_cast<std::int64_t>(static_cast<u64>(h >> 58))) * 0x1p-68;
  const double zd = hd * hd;
  const double zz = zd * zd;
  const double cos_tail = zz * 0x1.5555555555555p-5 - (zz * zd) * 0x1.6c16c16c16c17p-10 +
                          (zz * zz) * 0x1.a01a01a01a01ap-16;
  const double sin_tail_h = zz * 0x1.1111111111111p-7 - (zz * zd) * 0x1.a01a01a01a01ap-13 +
                            (zz * zz) * 0x1.71de3a556c734p-19; // over h
  const double sin_tail = hd * sin_tail_h;

  u128 sr, cr; // sin |r| and cos |r|
  int sin_exponent = -126;
  if (k == 0) {
    // |r| < 1/128, perhaps far smaller: sin |r| = |r| f, f = 1 - z/6 + z^2 (...), with
    // |r| 2^180 = x 2^180 - n half_pi in 192 bits, exact but for half_pi's rounding, normalised
    // (|r| > 2^-61 for the doubles here, the least at 29 pi/2, so r_high is not zero).
    const u128 f = one - mul_high(z, sixth) + fixed(sin_tail_h);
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
    sr = mul_high(top, f); // |r| = top 2^(-116 - lz)
    sin_exponent = -114 - lz;
    cr = cos_h + fixed(cos_tail);
  } else {
    // sin(k/64 + h) = S cos h + C sin h and cos(k/64 + h) = C cos h - S sin h, S and C carrying
    // 2^-128 so that the products come out in 2^-126; both results exceed 2^-7. h^3/6 as z
    // times |h|/6, so that the fixed-point chain is three products deep.
    const table_entry &t = table[k];
    const u128 S = make_u128(t.s[0], t.s[1]);
    const u128 C = make_u128(t.c[0], t.c[1]);
    const u128 sin_h = hm - (mul_high(z, mul_high(hm, sixth)) << 2); // without its tail
    const u128 s_cos = mul_high(S, cos_h), c_sin = mul_high(C, sin_h);
    const u128 c_cos = mul_high(C, cos_h), s_sin = mul_high(S, sin_h);
    const double Sd = static_cast<double>(static_cast<std::int64_t>(t.s[0] >> 11)) * 0x1p-53;
    const double Cd = static_cast<double>(static_cast<std::int64_t>(t.c[0] >> 11)) * 0x1p-53;
    sr = s_cos + ((c_sin ^ h_sign) - h_sign) + fixed(Sd * cos_tail + Cd * sin_tail);
    cr = c_cos - ((s_sin ^ h_sign) - h_sign) + fixed(Cd * cos_tail - Sd * sin_tail);
  }

  // a = sign (n pi/2 + r): sin(q pi/2 + r) and cos(q pi/2 + r) are, for q = 0 .. 3, sin r,
  // cos r, -sin r, -cos r and cos r, -sin r, -cos r, sin r.
  const unsigned q = static_cast<unsigned>(n) & 3u;
  const bool odd = (q & 1u) != 0, upper = (q >> 1) != 0;
  const bool s_negative = a_negative != (upper != (!odd && r_negative));
  const bool c_negative = odd ? (r_negative != !upper) : upper;
  // The swap for odd q by masks: q is a coin toss, a branch on it would be mispredicted.
  const u128 swap = 0 - static_cast<u128>(odd);
  const u128 differ = (sr ^ cr) & swap;
  const int exponent_differ = (sin_exponent ^ -126) & -static_cast<int>(odd);
  store_extended(sr ^ differ, sin_exponent ^ exponent_differ, s_negative, s);
  store_extended(cr ^ differ, -126 ^ exponent_differ, c_negative, c);
}

} // namespace

bool inside_argument_limit(double a) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  // Biased exponent 1076 is 2^53; infinities and NaNs have 2047.
  return ((bits >> 52) & 0x7ffu) < 1076u;
}

long double signalling_nan() noexcept {
  // Extended format: explicit integer bit set, quiet bit (bit 62) clear, payload nonzero.
  long double x = 0.0L;
  const std::uint64_t significand = 0x8000000000000001ull;
  const std::uint16_t sign_exponent = 0x7fffu;
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &significand, 8);
  std::memcpy(bytes + 8, &sign_exponent, 2);
  std::memcpy(&x, bytes, sizeof x);
  return x;
}

void sin_cos(double a, long double &s, long double &c) noexcept {
  if (!inside_argument_limit(a)) {
    s = signalling_nan();
    c = signalling_nan();
    return;
  }
  const double magnitude = std::fabs(a);
  if (magnitude < tiny_angle) {
    s = a; // keeps the sign of a zero
    c = 1.0L;
    return;
  }
  if (magnitude < reduction_limit) {
    sin_cos_reduced(a, s, c);
    return;
  }
  const long double x = a;
  s = sinl(x);
  c = cosl(x);
}

} // namespace tavrim
