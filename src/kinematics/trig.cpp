#include "kinematics/trig.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavrim {
namespace {

using ext = long double;

// An extended constant held as doubles, so that it loads as cheaply as a double: hi + mid is the
// extended value nearest the constant (hi takes its first 53 bits, mid the other 11, so the sum
// is exact), lo the rest, rounded to double.
struct triple {
  double hi, mid, lo;
};

struct table_entry {
  triple s, c; // sin(k/64) and cos(k/64)
};

// sin(k/64) and cos(k/64) for k = 0 .. 51, from a 400-bit evaluation; k/64 for k = 51 lies
// beyond pi/4, the largest reduced angle.
constexpr table_entry table[52] = {
    {{0x0p+0, 0x0p+0, 0x0p+0}, {0x1p+0, 0x0p+0, 0x0p+0}}, // 0/64
    {{0x1.fffaaaaeeeed5p-7, -0x1.2ap-63, -0x1.6c7353e0eec23p-72},
     {0x1.fff000155549fp-1, 0x1.288p-55, 0x1.14501d2f79ab4p-66}}, // 1/64
    {{0x1.ffeaaaeeee86fp-6, -0x1.cd8p-60, 0x1.fc826eda8f233p-71},
     {0x1.ffc00155527d3p-1, -0x1.3b8p-55, 0x1.5db693b25251cp-66}}, // 2/64
    {{0x1.7fdc01032fba9p-5, -0x1.598p-59, -0x1.bdf46e99799dcp-71},
     {0x1.ff7006bfdf99fp-1, -0x1.8bp-56, -0x1.dab03246af5f4p-67}}, // 3/64
    {{0x1.ffaaaeeed4edbp-5, -0x1.2dp-59, -0x1.6d32684b695aap-71},
     {0x1.ff0015549f4d3p-1, 0x1.328p-55, 0x1.c3dcca1378857p-70}}, // 4/64
    {{0x1.3facb12d1755bp-4, -0x1.92p-58, -0x1.915299468b61dp-70},
     {0x1.fe7034129ef6fp-1, -0x1.ccp-57, 0x1.79906d20d2f82p-70}}, // 5/64
    {{0x1.7f701032550e4p-4, 0x1.bp-60, -0x1.e973ffd7f2f8p-71},
     {0x1.fdc06bf7e6b9bp-1, 0x1.318p-55, 0x1.02b535f8db594p-67}}, // 6/64
    {{0x1.bf1b78568391dp-4, 0x1.e9p-58, 0x1.841dea4cc7ca5p-70},
     {0x1.fcf0c800e99b1p-1, 0x1.eap-57, 0x1.ebc368c35611bp-68}}, // 7/64
    {{0x1.feaaeee86ee36p-4, -0x1.bp-59, 0x1.a6a19c87e27e1p-70},
     {0x1.fc015527d5bd3p-1, 0x1.b68p-55, 0x1.e6a129df6f18dp-68}}, // 8/64
    {{0x1.1f0d3d7afceafp-3, -0x1.6fp-57, 0x1.abd9a2596d28cp-71},
     {0x1.faf22263c4bd3p-1, -0x1.54p-58, 0x1.531ecc5d8974bp-66}}, // 9/64
    {{0x1.3eb312c5d66cbp-3, 0x1.48p-57, -0x1.4cca4c9a3782ap-68},
     {0x1.f9c340a7cc428p-1, 0x1.c58p-55, 0x1.b5831dba3117p-66}}, // 10/64
    {{0x1.5e44fcfa126f3p-3, -0x1.6f8p-57, 0x1.de7ce03b25149p-68},
     {0x1.f874c2e1eecf6p-1, -0x1.c68p-55, 0x1.758f666a750e8p-66}}, // 11/64
    {{0x1.7dc102fbaf2b5p-3, 0x1.5ap-59, 0x1.6a1c4792f8562p-68},
     {0x1.f706bdf9ece1cp-1, -0x1.698p-55, -0x1.90186db968116p-68}}, // 12/64
    {{0x1.9d252d0cec312p-3, 0x1.9cp-58, 0x1.0f602c44df4fap-68},
     {0x1.f57948cff6797p-1, 0x1.e4p-57, -0x1.7cb07f138ae63p-67}}, // 13/64
    {{0x1.bc6f84edc6199p-3, 0x1.9cp-57, 0x1.a56a7b0cab05dp-69},
     {0x1.f3cc7c3b3d16ep-1, -0x1.22p-57, 0x1.714b5d72daf6dp-67}}, // 14/64
    {{0x1.db9e15fb5a5dp-3, -0x1.33p-57, 0x1.df2933903e1b3p-69},
     {0x1.f20073086649fp-1, 0x1.b9p-56, 0x1.0105b06612db3p-66}}, // 15/64
    {{0x1.faaeed4f31577p-3, -0x1.16p-57, 0x1.3bd7b8e6a3d16p-68},
     {0x1.f01549f7deea1p-1, 0x1.d4p-55, -0x1.f0b30d1a81ac2p-66}}, // 16/64
    {{0x1.0cd00cef36436p-2, -0x1.9f8p-56, -0x1.850649f15a3dep-67},
     {0x1.ee0b1fbc0f11cp-1, -0x1.cp-59, 0x1.6e3fa21e2793dp-70}}, // 17/64
    {{0x1.1c37d64c6b876p-2, 0x1.46p-56, 0x1.dbf8373fd1ff9p-70},
     {0x1.ebe214f76efa8p-1, -0x1.03p-55, 0x1.83b516af084fp-69}}, // 18/64
    {{0x1.2b8ddc43eb49fp-2, 0x1.15p-57, 0x1.4e267cb601a8dp-67},
     {0x1.e99a4c3a7cd83p-1, -0x1.228p-55, 0x1.b4e43ac318695p-67}}, // 19/64
    {{0x1.3ad129769d3d8p-2, 0x1p-63, 0x1.eaa8243c1cd39p-70},
     {0x1.e733ea0193d4p-1, -0x1.64p-55, -0x1.459aa3670951ep-66}}, // 20/64
    {{0x1.4a00c9b0f3d2p-2, 0x1.82p-56, 0x1.dd35d84756416p-67},
     {0x1.e4af14b2a449cp-1, -0x1.69p-55, 0x1.afe8bacbe6732p-66}}, // 21/64
    {{0x1.591bc9fa2f597p-2, 0x1.7cp-57, 0x1.d2eb0ff832b91p-67},
     {0x1.e20bf49acd6c1p-1, -0x1.68p-58, 0x1.f5138109c9481p-66}}, // 22/64
    {{0x1.682138a38d7f7p-2, -0x1.d88p-56, -0x1.2404889559c51p-69},
     {0x1.df4ab3ebd875ep-1, -0x1.e3p-55, 0x1.3ac0cc649e28bp-66}}, // 23/64
    {{0x1.7710255764214p-2, -0x1.6fp-57, 0x1.4a33ad124c6f3p-67},
     {0x1.dc6b7eb995912p-1, 0x1.4cp-58, -0x1.937112465962ep-67}}, // 24/64
    {{0x1.85e7a12826949p-2, 0x1.8a8p-56, -0x1.f8b250298fe0dp-67},
     {0x1.d96e82f71a9dcp-1, 0x1.ff8p-55, -0x1.e42a2dfc62adcp-67}}, // 25/64
    {{0x1.94a6be9f546c5p-2, -0x1.6ap-56, 0x1.8f60cbe054205p-67},
     {0x1.d653f073e404p-1, -0x1.76p-55, -0x1.1b21a5f61ba56p-66}}, // 26/64
    {{0x1.a34c91cc50ccap-2, -0x1.a4p-58, 0x1.de3895e62666fp-67},
     {0x1.d31bf8d8d7c06p-1, 0x1.e6p-56, 0x1.ba611397ba315p-69}}, // 27/64
    {{0x1.b1d8305321617p-2, -0x1.aep-56, -0x1.2165ccfa8c9d7p-67},
     {0x1.cfc6cfa52ad9fp-1, 0x1.8b8p-55, -0x1.2557b86af98ccp-66}}, // 28/64
    {{0x1.c048b17b140a3p-2, 0x1.1ap-57, -0x1.98a8160597e66p-73},
     {0x1.cc54aa2b2972ep-1, 0x1.4ep-57, 0x1.c2c5750753039p-66}}, // 29/64
    {{0x1.ce9d2e3d4a51fp-2, -0x1.3p-57, 0x1.baf6928eb3fbp-68},
     {0x1.c8c5bf8ce1a84p-1, 0x1.abp-56, 0x1.e8d0ac8091479p-67}}, // 30/64
    {{0x1.dcd4c15329c9ap-2, 0x1.0d8p-56, -0x1.9c8f4701330cap-67},
     {0x1.c51a48b8b175ep-1, -0x1.1cp-57, 0x1.12f11955e001ep-67}}, // 31/64
    {{0x1.eaee8744b05fp-2, -0x1.78p-58, -0x1.368793604f909p-67},
     {0x1.c1528065b7d5p-1, -0x1.89p-55, -0x1.088989741414ap-66}}, // 32/64
    {{0x1.f8e99e76abc97p-2, 0x1.9ep-58, -0x1.abd434bfd72f7p-68},
     {0x1.bd6ea310294f5p-1, 0x1.32p-56, -0x1.10cddcfbd8cbp-66}}, // 33/64
    {{0x1.0362939c69955p-1, -0x1.2d8p-55, -0x1.9af072f602b29p-68},
     {0x1.b96eeef58840ep-1, 0x1.44p-58, 0x1.a3cc78fade034p-66}}, // 34/64
    {{0x1.0a4021e9e1001p-1, -0x1.6f8p-55, 0x1.bc5ec6eb0a3aap-67},
     {0x1.b553a410c104ep-1, 0x1.9p-58, -0x1.0d71fb0bd50b3p-71}}, // 35/64
    {{0x1.110d0c4b69c3bp-1, 0x1.d9p-55, 0x1.8998809981129p-67},
     {0x1.b11d04162a4c6p-1, 0x1.1ep-56, -0x1.54f0821f9f2b3p-67}}, // 36/64
    {{0x1.17c8e5f2eedbp-1, 0x1.36p-57, -0x1.a8efd1db78538p-69},
     {0x1.accb526f69de5p-1, 0x1.8f8p-55, 0x1.b546eb5b66229p-66}}, // 37/64
    {{0x1.1e7343236574cp-1, 0x1.23p-56, -0x1.7016c2f8a97p-66},
     {0x1.a85ed4373e02dp-1, 0x1.9cp-57, -0x1.f9c7a1386e4dap-69}}, // 38/64
    {{0x1.250bb93788bbbp-1, 0x1.eap-56, 0x1.e8122bde672cep-67},
     {0x1.a3d7d0352bdcfp-1, -0x1.69p-55, 0x1.2289af34cb5bap-66}}, // 39/64
    {{0x1.2b91dea88421ep-1, -0x1.fap-55, -0x1.b8ed90b557d86p-66},
     {0x1.9f368ed912f85p-1, -0x1.1dp-55, -0x1.0062bc8b033dcp-66}}, // 40/64
    {{0x1.32054b148bc4fp-1, 0x1.f68p-55, 0x1.a104ad09ad9d8p-66},
     {0x1.9a7b5a36a6514p-1, 0x1.72p-55, 0x1.67e64fd3d4422p-66}}, // 41/64
    {{0x1.386597456282bp-1, -0x1.11p-56, 0x1.495b13e15e647p-70},
     {0x1.95a67e00cb1fdp-1, -0x1.0cp-55, 0x1.025de079d335p-67}}, // 42/64
    {{0x1.3eb25d36cd53ap-1, -0x1.cp-58, 0x1.a8f1ea8f04066p-66},
     {0x1.90b84784ddaf7p-1, -0x1.1p-56, 0x1.4ef546c479297p-68}}, // 43/64
    {{0x1.44eb381cf386bp-1, -0x1.3fp-55, 0x1.49f0cad57d501p-66},
     {0x1.8bb105a5dc9p-1, 0x1.86p-55, 0x1.f01f4a3a6078dp-66}}, // 44/64
    {{0x1.4b0fc46aab761p-1, 0x1p-61, 0x1.b40ae7198b375p-66},
     {0x1.869108d77a6c6p-1, 0x1.34p-56, -0x1.c007500588bb2p-66}}, // 45/64
    {{0x1.511f9fd7b351cp-1, -0x1.5cp-55, -0x1.d0c3891061dbcp-68},
     {0x1.8158a31916d5dp-1, -0x1.dep-57, -0x1.172170451bcd4p-66}}, // 46/64
    {{0x1.571a6966d59b3p-1, 0x1.c8p-58, 0x1.0ed343ec65d7ep-68},
     {0x1.7c0827f09e54fp-1, -0x1.c8p-57, 0x1.85251aa232fd3p-66}}, // 47/64
    {{0x1.5cffc16bf8f0dp-1, 0x1.97p-55, -0x1.a6478a543afd7p-66},
     {0x1.769fec655211fp-1, -0x1.82p-57, -0x1.f573e31a31336p-67}}, // 48/64
    {{0x1.62cf49921ac79p-1, -0x1.eep-55, 0x1.33d524edf308fp-66},
     {0x1.712046fa77678p-1, 0x1.428p-55, -0x1.27ad7eb1bfa5p-66}}, // 49/64
    {{0x1.6888a4e134b2fp-1, -0x1.6b8p-55, 0x1.644dd950d2967p-70},
     {0x1.6b898fa9efb5dp-1, 0x1.16p-56, -0x1.4e1e4cc2d396ep-66}}, // 50/64
    {{0x1.6e2b77c40bde1p-1, -0x1.0ep-56, -0x1.ca615feb54c5cp-66},
     {0x1.65dc1fdeb8cbap-1, -0x1.98p-58, 0x1.f25c6641c45ap-69}}, // 51/64
};

// pi/2 = P1 + P2 + P3 + P4 to about 2^-170: P1, P2 and P3 have at most 32 significant bits, so
// that n * P for an integer n below 2^32 is exact in the extended format.
constexpr double P1 = 0x1.921fb544p+0;
constexpr double P2 = 0x1.0b4611a6p-34;
constexpr double P3 = 0x1.3198a2ep-69;
constexpr double P4 = 0x1.b839a252049c1p-104;
constexpr double two_over_pi = 0x1.45f306dc9c883p-1;

// Reduction by P1 .. P4 stays accurate to well below an extended ulp of the reduced angle for
// every double below this bound; larger angles go to the library.
constexpr double reduction_limit = 1024.0;
// Below this, sin a rounds to a and cos a to 1 (a^2/2 < 2^-65).
constexpr double tiny_angle = 0x1p-32;

// Taylor coefficients of sin h - h and cos h - 1 for |h| <= 1/128; they only scale terms below
// 2^-16 of the result, so double precision is ample and the truncation lies below 2^-90.
constexpr double s3 = -0x1.5555555555555p-3, s5 = 0x1.1111111111111p-7, s7 = -0x1.a01a01a01a01ap-13,
                 s9 = 0x1.71de3a556c734p-19;
constexpr double c2 = -0.5, c4 = 0x1.5555555555555p-5, c6 = -0x1.6c16c16c16c17p-10,
                 c8 = 0x1.a01a01a01a01ap-16;

inline ext load(const triple &t) { return static_cast<ext>(t.hi) + t.mid; }

// The integer nearest x (x holds an integer already, or rounding to nearest is in force).
inline long long to_integer(ext x) {
  long long r;
  asm("fistpll %0" : "=m"(r) : "t"(x) : "st");
  return r;
}

inline ext round_to_integer(ext x) {
  ext r;
  asm("frndint" : "=t"(r) : "0"(x));
  return r;
}

// a + b = s + e exactly.
inline void two_sum(ext a, ext b, ext &s, ext &e) {
  s = a + b;
  const ext bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

// a * b = p + e exactly (each factor split into two halves of 32 bits).
inline void two_product(ext a, ext b, ext &p, ext &e) {
  constexpr double split = 4294967297.0; // 2^32 + 1
  const ext ta = a * split;
  const ext ah = ta - (ta - a);
  const ext al = a - ah;
  const ext tb = b * split;
  const ext bh = tb - (tb - b);
  const ext bl = b - bh;
  p = a * b;
  e = (((ah * bh - p) + ah * bl) + al * bh) + al * bl;
}

// sin and cos of a, |a| < reduction_limit, each rounded once to extended from a value within a
// small fraction of an extended ulp of it (measured: at most 0.51 ulp in all, and correctly
// rounded but for about one result in ten thousand).
void sin_cos_reduced(double a, ext &s, ext &c) noexcept {
  // a = n pi/2 + r, |r| <= pi/4 (plus a hair where n is rounded from a double product),
  // r = rh + rl to about 2^-90 relative.
  const ext x = a;
  const ext n = round_to_integer(x * two_over_pi);
  const ext r1 = x - n * P1; // exact: n P1 lies within a factor 2 of x
  ext h1, l1, h2, l2;
  two_sum(r1, -(n * P2), h1, l1);
  two_sum(h1, -(n * P3), h2, l2);
  const ext lo = (l1 + l2) - n * P4;
  ext rh = h2 + lo;
  ext rl = lo - (rh - h2);
  const bool negative = rh < 0;
  if (negative) {
    rh = -rh;
    rl = -rl;
  }

  // r = k/64 + h: sin r = S cos h + C sin h, cos r = C cos h - S sin h.
  const long long k = to_integer(rh * 64.0);
  const table_entry &t = table[k];
  const ext hh = rh - static_cast<ext>(k) * 0.015625; // exact
  const ext h = hh + rl;
  const ext h2s = h * h;
  const ext sin_tail = h * (h2s * (s3 + h2s * (s5 + h2s * (s7 + h2s * s9))));
  const ext cos_tail = h2s * (c2 + h2s * (c4 + h2s * (c6 + h2s * c8)));
  const ext S = load(t.s);
  const ext C = load(t.c);

  // The leading terms S + C hh and C - S hh exactly, the rest added before the one rounding.
  ext p, pe, sum, se;
  two_product(C, hh, p, pe);
  two_sum(S, p, sum, se);
  const ext sin_rest =
      ((((se + pe) + t.s.lo) + C * rl) + C * sin_tail) + (S * cos_tail + t.c.lo * h);
  ext sr = sum + sin_rest;

  ext q, qe, cum, ce;
  two_product(S, hh, q, qe);
  two_sum(C, -q, cum, ce);
  const ext cos_rest =
      ((((ce - qe) + t.c.lo) - S * rl) - S * sin_tail) + (C * cos_tail - t.s.lo * h);
  const ext cr = cum + cos_rest;

  if (negative)
    sr = -sr;
  switch (to_integer(n) & 3) {
  case 0:
    s = sr;
    c = cr;
    break;
  case 1:
    s = cr;
    c = -sr;
    break;
  case 2:
    s = -sr;
    c = -cr;
    break;
  default:
    s = -cr;
    c = sr;
    break;
  }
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
