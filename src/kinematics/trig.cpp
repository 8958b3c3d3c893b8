#include "kinematics/trig.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavrim {
namespace {

using ext = long double;

// An extended constant held as doubles, so that it loads as cheaply as a double: hi + lo is the
// extended value nearest the constant, split into its first 32 bits and its other 32 (so that
// each half times a 32-bit half of the reduced angle is exact); rest is what remains, rounded
// to double.
struct split_constant {
  double hi, lo, rest;
};

struct table_entry {
  split_constant s, c; // sin(k/64) and cos(k/64)
};

// sin(k/64) and cos(k/64) for k = 0 .. 51, from a 400-bit evaluation; k/64 for k = 51 lies
// beyond pi/4, the largest reduced angle.
constexpr table_entry table[52] = {
    {{0x0p+0, 0x0p+0, 0x0p+0}, {0x1p+0, 0x0p+0, 0x0p+0}}, // 0/64
    {{0x1.fffaaaaep-7, 0x1.ddda9dacp-40, -0x1.6c7353e0eec23p-72},
     {0x1.fff00014p-1, 0x1.5549f4a2p-33, 0x1.14501d2f79ab4p-66}}, // 1/64
    {{0x1.ffeaaaeep-6, 0x1.dd0dd194p-39, 0x1.fc826eda8f233p-71},
     {0x1.ffc00154p-1, 0x1.527d2b12p-33, 0x1.5db693b25251cp-66}}, // 2/64
    {{0x1.7fdc0102p-5, 0x1.2fba8a9ap-37, -0x1.bdf46e99799dcp-71},
     {0x1.ff7006bep-1, 0x1.df99eceap-33, -0x1.dab03246af5f4p-67}}, // 3/64
    {{0x1.ffaaaeeep-5, 0x1.a9db5698p-38, -0x1.6d32684b695aap-71},
     {0x1.ff001554p-1, 0x1.3e9a6994p-34, 0x1.c3dcca1378857p-70}}, // 4/64
    {{0x1.3facb12cp-4, 0x1.1755a9b8p-36, -0x1.915299468b61dp-70},
     {0x1.fe703412p-1, 0x1.3deddc68p-34, 0x1.79906d20d2f82p-70}}, // 5/64
    {{0x1.7f701032p-4, 0x1.543906cp-38, -0x1.e973ffd7f2f8p-71},
     {0x1.fdc06bf6p-1, 0x1.e6b9b4c6p-33, 0x1.02b535f8db594p-67}}, // 6/64
    {{0x1.bf1b7856p-4, 0x1.0723af48p-37, 0x1.841dea4cc7ca5p-70},
     {0x1.fcf0c8p-1, 0x1.d33623d4p-34, 0x1.ebc368c35611bp-68}}, // 7/64
    {{0x1.feaaeee8p-4, 0x1.bb8d728p-38, 0x1.a6a19c87e27e1p-70},
     {0x1.fc015526p-1, 0x1.d5bd36dap-33, 0x1.e6a129df6f18dp-68}}, // 8/64
    {{0x1.1f0d3d7ap-3, 0x1.f9d5d488p-36, 0x1.abd9a2596d28cp-71},
     {0x1.faf22262p-1, 0x1.c4bd2f56p-33, 0x1.531ecc5d8974bp-66}}, // 9/64
    {{0x1.3eb312c4p-3, 0x1.d66cb52p-35, -0x1.4cca4c9a3782ap-68},
     {0x1.f9c340a6p-1, 0x1.cc428716p-33, 0x1.b5831dba3117p-66}}, // 10/64
    {{0x1.5e44fcfap-3, 0x1.26f2a42p-39, 0x1.de7ce03b25149p-68},
     {0x1.f874c2ep-1, 0x1.eecf58e6p-33, 0x1.758f666a750e8p-66}}, // 11/64
    {{0x1.7dc102fap-3, 0x1.af2b515ap-35, 0x1.6a1c4792f8562p-68},
     {0x1.f706bdf8p-1, 0x1.ece1ba5ap-33, -0x1.90186db968116p-68}}, // 12/64
    {{0x1.9d252d0cp-3, 0x1.d862467p-36, 0x1.0f602c44df4fap-68},
     {0x1.f57948cep-1, 0x1.f67971e4p-33, -0x1.7cb07f138ae63p-67}}, // 13/64
    {{0x1.bc6f84ecp-3, 0x1.c619967p-35, 0x1.a56a7b0cab05dp-69},
     {0x1.f3cc7c3ap-1, 0x1.3d16dedep-33, 0x1.714b5d72daf6dp-67}}, // 14/64
    {{0x1.db9e15fap-3, 0x1.5a5cfb34p-35, 0x1.df2933903e1b3p-69},
     {0x1.f2007308p-1, 0x1.9927cdc8p-35, 0x1.0105b06612db3p-66}}, // 15/64
    {{0x1.faaeed4ep-3, 0x1.31576ba8p-35, 0x1.3bd7b8e6a3d16p-68},
     {0x1.f01549f6p-1, 0x1.deea175p-33, -0x1.f0b30d1a81ac2p-66}}, // 16/64
    {{0x1.0cd00ceep-2, 0x1.36435982p-34, -0x1.850649f15a3dep-67},
     {0x1.ee0b1fbcp-1, 0x1.e237f2p-38, 0x1.6e3fa21e2793dp-70}}, // 17/64
    {{0x1.1c37d64cp-2, 0x1.ae1d946p-36, 0x1.dbf8373fd1ff9p-70},
     {0x1.ebe214f6p-1, 0x1.6efa7bf4p-33, 0x1.83b516af084fp-69}}, // 18/64
    {{0x1.2b8ddc42p-2, 0x1.eb49f22ap-34, 0x1.4e267cb601a8dp-67},
     {0x1.e99a4c3ap-1, 0x1.f360add8p-35, 0x1.b4e43ac318695p-67}}, // 19/64
    {{0x1.3ad12976p-2, 0x1.3a7b001p-35, 0x1.eaa8243c1cd39p-70},
     {0x1.e733eap-1, 0x1.93d3fa7p-33, -0x1.459aa3670951ep-66}}, // 20/64
    {{0x1.4a00c9bp-2, 0x1.e7a40c1p-35, 0x1.dd35d84756416p-67},
     {0x1.e4af14b2p-1, 0x1.489374b8p-34, 0x1.afe8bacbe6732p-66}}, // 21/64
    {{0x1.591bc9fap-2, 0x1.7acb97cp-37, 0x1.d2eb0ff832b91p-67},
     {0x1.e20bf49ap-1, 0x1.9ad81e98p-34, 0x1.f5138109c9481p-66}}, // 22/64
    {{0x1.682138a2p-2, 0x1.8d7f689ep-34, -0x1.2404889559c51p-69},
     {0x1.df4ab3eap-1, 0x1.d875d874p-33, 0x1.3ac0cc649e28bp-66}}, // 23/64
    {{0x1.77102556p-2, 0x1.64213d22p-34, 0x1.4a33ad124c6f3p-67},
     {0x1.dc6b7eb8p-1, 0x1.959120a6p-33, -0x1.937112465962ep-67}}, // 24/64
    {{0x1.85e7a128p-2, 0x1.34a4b15p-37, -0x1.f8b250298fe0dp-67},
     {0x1.d96e82f6p-1, 0x1.1a9dc7fep-33, -0x1.e42a2dfc62adcp-67}}, // 25/64
    {{0x1.94a6be9ep-2, 0x1.546c4a58p-34, 0x1.8f60cbe054205p-67},
     {0x1.d653f072p-1, 0x1.e403fa28p-33, -0x1.1b21a5f61ba56p-66}}, // 26/64
    {{0x1.a34c91ccp-2, 0x1.4332797p-36, 0x1.de3895e62666fp-67},
     {0x1.d31bf8d8p-1, 0x1.af80c798p-34, 0x1.ba611397ba315p-69}}, // 27/64
    {{0x1.b1d83052p-2, 0x1.21616948p-34, -0x1.2165ccfa8c9d7p-67},
     {0x1.cfc6cfa4p-1, 0x1.2ad9f62ep-33, -0x1.2557b86af98ccp-66}}, // 28/64
    {{0x1.c048b17ap-2, 0x1.140a3234p-34, -0x1.98a8160597e66p-73},
     {0x1.cc54aa2ap-1, 0x1.2972e14ep-33, 0x1.c2c5750753039p-66}}, // 29/64
    {{0x1.ce9d2e3cp-2, 0x1.4a51edap-34, 0x1.baf6928eb3fbp-68},
     {0x1.c8c5bf8cp-1, 0x1.c35086acp-34, 0x1.e8d0ac8091479p-67}}, // 30/64
    {{0x1.dcd4c152p-2, 0x1.29c9a436p-34, -0x1.9c8f4701330cap-67},
     {0x1.c51a48b8p-1, 0x1.62ebbdc8p-34, 0x1.12f11955e001ep-67}}, // 31/64
    {{0x1.eaee8744p-2, 0x1.60bdfd1p-35, -0x1.368793604f909p-67},
     {0x1.c1528064p-1, 0x1.b7d4f9dcp-33, -0x1.088989741414ap-66}}, // 32/64
    {{0x1.f8e99e76p-2, 0x1.5792e33cp-35, -0x1.abd434bfd72f7p-68},
     {0x1.bd6ea31p-1, 0x1.4a7a932p-36, -0x1.10cddcfbd8cbp-66}}, // 33/64
    {{0x1.0362939cp-1, 0x1.a6552d28p-35, -0x1.9af072f602b29p-68},
     {0x1.b96eeef4p-1, 0x1.8840e0a2p-33, 0x1.a3cc78fade034p-66}}, // 34/64
    {{0x1.0a4021e8p-1, 0x1.e1000a42p-33, 0x1.bc5ec6eb0a3aap-67},
     {0x1.b553a41p-1, 0x1.8209c19p-34, -0x1.0d71fb0bd50b3p-71}}, // 35/64
    {{0x1.110d0c4ap-1, 0x1.69c3b764p-33, 0x1.8998809981129p-67},
     {0x1.b11d0416p-1, 0x1.526311ep-36, -0x1.54f0821f9f2b3p-67}}, // 36/64
    {{0x1.17c8e5f2p-1, 0x1.ddb6026cp-34, -0x1.a8efd1db78538p-69},
     {0x1.accb526ep-1, 0x1.69de563ep-33, 0x1.b546eb5b66229p-66}}, // 37/64
    {{0x1.1e734322p-1, 0x1.6574c246p-33, -0x1.7016c2f8a97p-66},
     {0x1.a85ed436p-1, 0x1.3e02d19cp-33, -0x1.f9c7a1386e4dap-69}}, // 38/64
    {{0x1.250bb936p-1, 0x1.88bbb3d4p-33, 0x1.e8122bde672cep-67},
     {0x1.a3d7d034p-1, 0x1.2bdcea5cp-33, 0x1.2289af34cb5bap-66}}, // 39/64
    {{0x1.2b91dea8p-1, 0x1.0843b03p-34, -0x1.b8ed90b557d86p-66},
     {0x1.9f368ed8p-1, 0x1.12f84b8cp-33, -0x1.0062bc8b033dcp-66}}, // 40/64
    {{0x1.32054b14p-1, 0x1.1789efb4p-34, 0x1.a104ad09ad9d8p-66},
     {0x1.9a7b5a36p-1, 0x1.4ca28b9p-34, 0x1.67e64fd3d4422p-66}}, // 41/64
    {{0x1.38659744p-1, 0x1.6282addep-33, 0x1.495b13e15e647p-70},
     {0x1.95a67ep-1, 0x1.963f97ap-34, 0x1.025de079d335p-67}}, // 42/64
    {{0x1.3eb25d36p-1, 0x1.9aa73e4p-34, 0x1.a8f1ea8f04066p-66},
     {0x1.90b84784p-1, 0x1.bb5edbcp-34, 0x1.4ef546c479297p-68}}, // 43/64
    {{0x1.44eb381cp-1, 0x1.e70d5608p-34, 0x1.49f0cad57d501p-66},
     {0x1.8bb105a4p-1, 0x1.dc900618p-33, 0x1.f01f4a3a6078dp-66}}, // 44/64
    {{0x1.4b0fc46ap-1, 0x1.56ec202p-34, 0x1.b40ae7198b375p-66},
     {0x1.869108d6p-1, 0x1.7a6c6268p-33, -0x1.c007500588bb2p-66}}, // 45/64
    {{0x1.511f9fd6p-1, 0x1.b351ba9p-33, -0x1.d0c3891061dbcp-68},
     {0x1.8158a318p-1, 0x1.16d5ce22p-33, -0x1.172170451bcd4p-66}}, // 46/64
    {{0x1.571a6966p-1, 0x1.ab3661c8p-34, 0x1.0ed343ec65d7ep-68},
     {0x1.7c0827fp-1, 0x1.3ca9dc7p-34, 0x1.85251aa232fd3p-66}}, // 47/64
    {{0x1.5cffc16ap-1, 0x1.f8f0d65cp-33, -0x1.a6478a543afd7p-66},
     {0x1.769fec64p-1, 0x1.5211ee7ep-33, -0x1.f573e31a31336p-67}}, // 48/64
    {{0x1.62cf4992p-1, 0x1.ac78848p-37, 0x1.33d524edf308fp-66},
     {0x1.712046fap-1, 0x1.dd9e1428p-35, -0x1.27ad7eb1bfa5p-66}}, // 49/64
    {{0x1.6888a4ep-1, 0x1.34b2ea52p-33, 0x1.644dd950d2967p-70},
     {0x1.6b898fa8p-1, 0x1.efb5d22cp-33, -0x1.4e1e4cc2d396ep-66}}, // 50/64
    {{0x1.6e2b77c4p-1, 0x1.7bc1bc8p-38, -0x1.ca615feb54c5cp-66},
     {0x1.65dc1fdep-1, 0x1.71973e68p-34, 0x1.f25c6641c45ap-69}}, // 51/64
};

// pi/2 = P1 + P2 + P3 + P4 to about 2^-160. P1 and P3 have at most 32 significant bits and P2
// 31, so that n * P is exact for the integers n of the short reduction; P2's last bit is 2^-64,
// so that x - n P1 - n P2 is a multiple of 2^-64 below 1 in magnitude, exact in extended.
constexpr double P1 = 0x1.921fb544p+0;
constexpr double P2 = 0x1.0b4611a8p-34;
constexpr double P3 = -0x1.d9cceba4p-66;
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

// a + b = s + e exactly.
inline void two_sum(ext a, ext b, ext &s, ext &e) {
  s = a + b;
  const ext bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

// x = hi + lo exactly, each with at most 32 significant bits.
inline void split(ext x, ext &hi, ext &lo) {
  constexpr double splitter = 4294967297.0; // 2^32 + 1
  const ext t = x * splitter;
  hi = t - (t - x);
  lo = x - hi;
}

// c * x = p + e exactly, for c = c.hi + c.lo and x = xh + xl, all four halves of 32 bits.
inline void two_product(const split_constant &c, ext x, ext xh, ext xl, ext &p, ext &e) {
  const ext ch = c.hi;
  const ext cl = c.lo;
  p = (ch + cl) * x;
  e = (((ch * xh - p) + ch * xl) + cl * xh) + cl * xl;
}

// Sign factors of the quadrants: sin(q pi/2 + r) and cos(q pi/2 + r) are, for q = 0 .. 3,
// sin r, cos r, -sin r, -cos r and cos r, -sin r, -cos r, sin r.
constexpr double sin_sign[4] = {1.0, 1.0, -1.0, -1.0};
constexpr double cos_sign[4] = {1.0, -1.0, -1.0, 1.0};

// sin and cos of a, |a| < reduction_limit, each rounded once to extended from a value within a
// small fraction of an extended ulp of it (measured: at most 0.51 ulp in all, and correctly
// rounded but for about one result in ten thousand).
void sin_cos_reduced(double a, ext &s, ext &c) noexcept {
  // a = n pi/2 + r, |r| <= pi/4 (plus a hair where n is rounded from a double product).
  // The quarter turns n, the table step k and the sign of r are taken from a reduction in
  // double precision, off the extended chain: it is off by less than 2^-50, so k may differ from
  // the step nearest r only where r lies within that of a midpoint, and any step within 1/128
  // plus a hair of |r| serves; the sign only decides which of r and -r is worked on.
  constexpr double round_shift = 0x1.8p52;
  const double nd = (a * two_over_pi + round_shift) - round_shift;
  const double rd = (a - nd * P1) - nd * P2;
  const double sign = rd < 0 ? -1.0 : 1.0;
  const auto k = static_cast<int>(std::fabs(rd) * 64.0 + 0.5);
  const auto quadrant = static_cast<int>(static_cast<long long>(nd) & 3);
  const table_entry &t = table[k];

  // r = rh + rl to about 2^-90 relative.
  const ext x = a;
  const ext n = nd;
  const ext r1 = x - n * P1; // exact: n P1 lies within a factor 2 of x
  const ext r2 = r1 - n * P2; // exact: see P2
  ext h2, l2;
  two_sum(r2, -(n * P3), h2, l2);
  const ext lo = l2 - n * P4;
  const ext rh = h2 + lo;
  const ext rl = lo - (rh - h2);

  // sin is odd and cos even: work on sign r and give the sine the sign back at the end.
  // sign r = k/64 + h: sin = S cos h + C sin h, cos = C cos h - S sin h.
  // Exact: both terms are multiples of ulp(rh) and |hh| < 2^-6.
  const ext hh = rh * sign - static_cast<ext>(k) * 0.015625;
  const ext hl = rl * sign;
  const ext h = hh + hl;
  const ext hsq = h * h;
  const ext h4 = hsq * hsq;
  const ext sin_tail = (h * hsq) * ((s3 + hsq * s5) + h4 * (s7 + hsq * s9));
  const ext cos_tail = hsq * ((c2 + hsq * c4) + h4 * (c6 + hsq * c8));
  const ext S = static_cast<ext>(t.s.hi) + t.s.lo;
  const ext C = static_cast<ext>(t.c.hi) + t.c.lo;
  ext hh_hi, hh_lo;
  split(hh, hh_hi, hh_lo);

  // The leading terms S + C hh and C - S hh exactly, the rest added before the one rounding.
  ext p, pe, sum, se;
  two_product(t.c, hh, hh_hi, hh_lo, p, pe);
  two_sum(S, p, sum, se);
  const ext sin_rest =
      ((((se + pe) + t.s.rest) + C * hl) + C * sin_tail) + (S * cos_tail + t.c.rest * h);
  const ext sr = (sum + sin_rest) * sign;

  ext q, qe, cum, ce;
  two_product(t.s, hh, hh_hi, hh_lo, q, qe);
  two_sum(C, -q, cum, ce);
  const ext cos_rest =
      ((((ce - qe) + t.c.rest) - S * hl) - S * sin_tail) + (C * cos_tail - t.s.rest * h);
  const ext cr = cum + cos_rest;

  const bool odd = (quadrant & 1) != 0;
  s = (odd ? cr : sr) * sin_sign[quadrant];
  c = (odd ? sr : cr) * cos_sign[quadrant];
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
