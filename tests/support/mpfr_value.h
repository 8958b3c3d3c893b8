// mpfr_value.h - GNU MPFR numbers for the tests that hold results against exact values.
//
// mp: an MPFR number of a given precision that frees itself; *x is the mpfr_ptr for MPFR's
// functions.
// error_ulps: given a result r and the exact value, the error in units in the last place of the
// 64-bit (extended) format at the exact value; 0 where both are zero, infinity where only the
// exact value is zero.
//
// Example: mp x(256); mpfr_const_pi(*x, MPFR_RNDN); error_ulps(3.14159L, *x) < 1e15
#pragma once

#include <cmath>

#include <mpfr.h>

namespace tavrim_test {

class mp {
public:
  explicit mp(mpfr_prec_t precision) { mpfr_init2(x_, precision); }
  ~mp() { mpfr_clear(x_); }
  mp(const mp &) = delete;
  mp &operator=(const mp &) = delete;
  mp(mp &&o) noexcept {
    mpfr_init2(x_, mpfr_get_prec(o.x_));
    mpfr_swap(x_, o.x_);
  }
  mpfr_ptr operator*() { return x_; }
  mpfr_srcptr operator*() const { return x_; }

private:
  mpfr_t x_;
};

inline double error_ulps(long double r, mpfr_srcptr exact) {
  if (mpfr_zero_p(exact))
    return r == 0.0L ? 0.0 : HUGE_VAL;
  mp d(400);
  mpfr_set_ld(*d, r, MPFR_RNDN);
  mpfr_sub(*d, *d, exact, MPFR_RNDN);
  mpfr_mul_2si(*d, *d, 64 - mpfr_get_exp(exact), MPFR_RNDN);
  return std::fabs(mpfr_get_d(*d, MPFR_RNDN));
}

} // namespace tavrim_test
