// trig.h - sine and cosine of an angle given as a double, delivered at extended precision.
//
// Given: a, an angle in radians as a 64-bit double.
// Returns: sin a and cos a, values of the extended format (64-bit significand), either as the
// project's extended type or as long double; where long double is wider, it holds them exactly.
// Both give the same values, bit for bit.
//
// Notes:
//  1. The argument limit: |a| >= 2^53, an infinity or a NaN is outside it. There the result is
//     a signalling NaN, so that the first arithmetic that uses it raises an invalid operation;
//     under the run's trapping environment that ends the run with "Domain".
//  2. Inside the limit nothing is raised but inexact and underflow, which the run does not trap.
//  3. Accuracy: each result is rounded once to the 64-bit format from a value within 2^-81 of
//     the exact one, relative, over the whole limit: at most 0.5 + 2^-17 units in its last place,
//     and correctly rounded unless the exact value lies that close to a midpoint. Held against
//     MPFR by trig_accuracy_test, also for the doubles nearest multiples of pi/2 up to 2^53.
//  4. The same computation on every machine (integers, and doubles rounded to nearest in the
//     order written, the run's rounding); no library sine or cosine is used. For 2^-32 <= |a|
//     < 2^10 (the catalogue's angles) a fast route in double-double gives the values where it
//     decides their rounding, else the exact route: the same bits either way (trig_detail.h).
//  5. No state, no allocation; safe to call from any thread.
//  6. The extended overload hands the fields to the type (extended::set_raw), which on the x87
//     stores them straight into the values' bytes, as the long double overload does. The
//     program uses the extended overload; the long double one serves the tests that measure
//     the values against MPFR and the library's sinl and cosl.
//
// Example: extended s, c; sin_cos(0.5, s, c);
#pragma once

#include "kinematics/extended.h"

namespace tavrim {

// True when the angle lies inside the argument limit (|a| < 2^53, finite).
bool inside_argument_limit(double a) noexcept;

// A signalling NaN in the extended format: what the sine and cosine give outside the limit.
long double signalling_nan() noexcept;

void sin_cos(double a, extended &s, extended &c) noexcept;
void sin_cos(double a, long double &s, long double &c) noexcept;

// sin_cos(a, sa, ca) and sin_cos(b, sb, cb), the same values, the two evaluations side by side so
// that the machine overlaps them (a star's right ascension and declination).
void sin_cos(double a, double b, extended &sa, extended &ca, extended &sb, extended &cb) noexcept;

} // namespace tavrim
