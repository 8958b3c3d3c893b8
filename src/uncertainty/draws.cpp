#include "uncertainty/draws.h"

#include <cmath>
#include <cstring>

namespace tavrim_draws {
namespace {

// The high and low words of the 128-bit product of a and b, from 32-bit halves.
void multiply(std::uint64_t a, std::uint64_t b, std::uint64_t &hi, std::uint64_t &lo) {
  const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32;
  const std::uint64_t b0 = b & 0xffffffffu, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  lo = (middle << 32) | (p00 & 0xffffffffu);
  hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

// Philox4x64's multipliers and its key's Weyl increments (the golden ratio's and sqrt(3)-1's
// 64-bit fractions).
constexpr std::uint64_t M0 = 0xD2E7470EE14C6C93u, M1 = 0xCA5A826395121157u;
constexpr std::uint64_t W0 = 0x9E3779B97F4A7C15u, W1 = 0xBB67AE8584CAA73Bu;

// The key's second word: the draws' own stream, apart from any other use of the generator.
constexpr std::uint64_t stream_key = 0x746176726d647277u; // "tavrmdrw"

// ln 2 in two parts, the first with its low bits zero so that e * ln2_hi is exact for the
// exponents of a double (fdlibm's split).
constexpr double ln2_hi = 6.93147180369123816490e-01; // 0x3FE62E42FEE00000
constexpr double ln2_lo = 1.90821492927058770002e-10; // 0x3DEA39EF35793C76
constexpr double sqrt_half = 0.70710678118654752440;

} // namespace

philox_block philox4x64_10(const std::uint64_t counter[4], const std::uint64_t key[2]) {
  std::uint64_t c0 = counter[0], c1 = counter[1], c2 = counter[2], c3 = counter[3];
  std::uint64_t k0 = key[0], k1 = key[1];
  for (int round = 0; round < 10; ++round) {
    if (round > 0) {
      k0 += W0;
      k1 += W1;
    }
    std::uint64_t hi0, lo0, hi1, lo1;
    multiply(M0, c0, hi0, lo0);
    multiply(M1, c2, hi1, lo1);
    const std::uint64_t n0 = hi1 ^ c1 ^ k0, n2 = hi0 ^ c3 ^ k1;
    c0 = n0;
    c1 = lo1;
    c2 = n2;
    c3 = lo0;
  }
  return philox_block{{c0, c1, c2, c3}};
}

double log_of(double x) {
  // x = m * 2^e with m in [sqrt(1/2), sqrt(2)), from the bits (x is positive and finite);
  // ln m = 2 atanh(t), t = (m - 1) / (m + 1), |t| <= 0.1716, as the odd series
  // 2 (t + t^3/3 + ... + t^23/23), whose next term is below 2^-64 of the sum.
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  int e = static_cast<int>(bits >> 52);
  if (e == 0) { // subnormal: scaled into the normal range first
    x = x * 0x1p64;
    std::memcpy(&bits, &x, sizeof bits);
    e = static_cast<int>(bits >> 52) - 64;
  }
  e -= 1023;
  bits = (bits & 0x000fffffffffffffu) | 0x3ff0000000000000u;
  double m;
  std::memcpy(&m, &bits, sizeof m);
  if (m >= 2 * sqrt_half) {
    m = m * 0.5;
    e += 1;
  }
  const double t = (m - 1) / (m + 1);
  const double t2 = t * t;
  double p = 1.0 / 23;
  for (int k = 21; k >= 1; k -= 2)
    p = p * t2 + 1.0 / k;
  const double de = static_cast<double>(e);
  return de * ln2_hi + (de * ln2_lo + 2 * t * p);
}

normal_source::normal_source(std::uint64_t seed, std::uint64_t star, std::uint64_t draw)
    : counter_{star, draw, 0, 0}, key_{seed, stream_key} {}

std::uint64_t normal_source::next_word() {
  if (used_ == 4) {
    block_ = philox4x64_10(counter_, key_);
    ++counter_[2];
    used_ = 0;
  }
  return block_.word[used_++];
}

double normal_source::next() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  for (;;) {
    // Two uniform deviates in (-1, 1): the odd multiples of 2^-52, never zero.
    const auto uniform = [this] {
      const std::int64_t k = static_cast<std::int64_t>(next_word() >> 12);
      return static_cast<double>(2 * k + 1 - (std::int64_t{1} << 52)) * 0x1p-52;
    };
    const double u = uniform();
    const double v = uniform();
    const double s = u * u + v * v;
    if (s >= 1)
      continue;
    const double f = std::sqrt(-2 * log_of(s) / s);
    spare_ = v * f;
    has_spare_ = true;
    return u * f;
  }
}

factor_fault factorise(const star_errors &e, draw_factor &f, int &which) {
  for (int k = 0; k < 4; ++k) {
    if (!(e.error[k] > 0) || !std::isfinite(e.error[k])) {
      which = k;
      return factor_fault::error_not_positive;
    }
    f.error[k] = e.error[k];
  }
  const double r[3] = {e.parallax_pmra, e.parallax_pmdec, e.pmra_pmdec};
  for (int k = 0; k < 3; ++k)
    if (!(std::fabs(r[k]) <= 1)) {
      which = 4 + k;
      return factor_fault::correlation_range;
    }
  which = -1;
  f.L21 = r[0];
  f.L31 = r[1];
  const double d2 = 1 - f.L21 * f.L21;
  if (!(d2 > 0))
    return factor_fault::not_positive_definite;
  f.L22 = std::sqrt(d2);
  f.L32 = (r[2] - f.L31 * f.L21) / f.L22;
  const double d3 = 1 - f.L31 * f.L31 - f.L32 * f.L32;
  if (!(d3 > 0))
    return factor_fault::not_positive_definite;
  f.L33 = std::sqrt(d3);
  return factor_fault::none;
}

void draw_values(const double mean[4], const draw_factor &f, normal_source &z, double out[4]) {
  const double z1 = z.next();
  const double z2 = z.next();
  const double z3 = z.next();
  const double z4 = z.next();
  out[0] = mean[0] + f.error[0] * z1;
  out[1] = mean[1] + f.error[1] * (f.L21 * z1 + f.L22 * z2);
  out[2] = mean[2] + f.error[2] * (f.L31 * z1 + f.L32 * z2 + f.L33 * z3);
  out[3] = mean[3] + f.error[3] * z4;
}

} // namespace tavrim_draws
