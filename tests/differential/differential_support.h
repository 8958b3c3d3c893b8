// differential_support.h - what the differential tests share: the seed and the sample scale, an
// MPFR number with its precision, the bit views of floats (from support/bits.h), ulp distances
// and a recorder of disagreements.
//
// Given: the environment (TAVRIM_DIFFERENTIAL_SEED, TAVRIM_DIFFERENTIAL_SCALE), test values.
// Returns: seeds and counts, bit patterns, ulp distances; the recorder prints the first few
// disagreements in full and counts all of them.
//
// Notes:
//  1. The default seed is fixed, so a failure replays as it is; a run with another seed prints it.
//  2. The scale multiplies every sample count; unoptimised builds (the sanitizer build) default to
//     a tenth, so that their runs stay as short as the release ones.
//  3. MPFR keeps its exponent range per thread; extended_range and float_range set it for the
//     format being modelled and restore the previous one when they go.
//
// Example: recorder bad("conversion"); bad.add("1e39: got 0x7f7fffff want 0x7f800000");
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <mpfr.h>

#include "support/bits.h"
#include "support/mpfr_value.h"

namespace tavrim_differential {

inline std::uint64_t seed() {
  if (const char *s = std::getenv("TAVRIM_DIFFERENTIAL_SEED"))
    return std::strtoull(s, nullptr, 0);
  return 0x7a5e11a9c0ffeeULL;
}

inline double scale() {
  if (const char *s = std::getenv("TAVRIM_DIFFERENTIAL_SCALE"))
    return std::strtod(s, nullptr);
#ifdef __OPTIMIZE__
  return 1.0;
#else
  return 0.1;
#endif
}

inline std::uint64_t scaled(std::uint64_t n) {
  const double s = static_cast<double>(n) * scale();
  return s < 1.0 ? 1 : static_cast<std::uint64_t>(s);
}

using tavrim_test::bits_of;
using tavrim_test::float_from_bits;

// How many floats lie between a and b (0: the same value; the two zeros count as one apart,
// the largest float and infinity too). Neither may be a NaN.
inline std::uint64_t float_ulps(float a, float b) {
  auto ordered = [](float f) {
    const std::uint32_t u = bits_of(f);
    return (u & 0x80000000u) ? -static_cast<std::int64_t>(u & 0x7fffffffu) - 1
                             : static_cast<std::int64_t>(u);
  };
  const std::int64_t d = ordered(a) - ordered(b);
  return static_cast<std::uint64_t>(d < 0 ? -d : d);
}

inline std::string hex32(std::uint32_t u) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08x", u);
  return t;
}

using tavrim_test::mp;

// The exponent range of a binary format with the given precision and largest exponent, in MPFR's
// convention (a value is m * 2^e with 1/2 <= m < 1), subnormals included: for the x87 extended
// format emin = -16444 and emax = 16384, for the float emin = -148 and emax = 128.
class exponent_range {
public:
  exponent_range(mpfr_exp_t emin, mpfr_exp_t emax)
      : old_min_(mpfr_get_emin()), old_max_(mpfr_get_emax()) {
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
  }
  ~exponent_range() {
    mpfr_set_emin(old_min_);
    mpfr_set_emax(old_max_);
  }
  exponent_range(const exponent_range &) = delete;
  exponent_range &operator=(const exponent_range &) = delete;

private:
  mpfr_exp_t old_min_, old_max_;
};

inline constexpr mpfr_exp_t extended_emin = -16444, extended_emax = 16384;
inline constexpr mpfr_exp_t float_emin = -148, float_emax = 128;
inline constexpr mpfr_exp_t double_emin = -1073, double_emax = 1024;

// Rounds x to a binary format of the given precision and range: nearest, ties to even, with
// subnormals, infinity beyond the largest value. x may lie outside that range: it is rounded to
// the precision in the wider range first, and the range check and the subnormal rounding then
// use that rounding's direction, so that nothing is rounded twice.
inline void round_to_format(mpfr_ptr y, mpfr_srcptr x, mpfr_exp_t emin, mpfr_exp_t emax) {
  int t = mpfr_set(y, x, MPFR_RNDN);
  exponent_range range(emin, emax);
  t = mpfr_check_range(y, t, MPFR_RNDN);
  mpfr_subnormalize(y, t, MPFR_RNDN);
}

inline float round_to_float(mpfr_srcptr x) {
  mp y(24);
  round_to_format(*y, x, float_emin, float_emax);
  return mpfr_get_flt(*y, MPFR_RNDN);
}

inline double round_to_double(mpfr_srcptr x) {
  mp y(53);
  round_to_format(*y, x, double_emin, double_emax);
  return mpfr_get_d(*y, MPFR_RNDN);
}

// Counts disagreements and prints the first few in full; safe from several threads.
class recorder {
public:
  explicit recorder(std::string what, int shown = 8) : what_(std::move(what)), shown_(shown) {}
  void add(const std::string &detail) {
    std::lock_guard<std::mutex> lock(m_);
    if (count_ < static_cast<std::uint64_t>(shown_))
      std::printf("  disagreement (%s): %s\n", what_.c_str(), detail.c_str());
    ++count_;
  }
  std::uint64_t count() const {
    std::lock_guard<std::mutex> lock(m_);
    return count_;
  }

private:
  std::string what_;
  int shown_;
  mutable std::mutex m_;
  std::uint64_t count_ = 0;
};

} // namespace tavrim_differential
