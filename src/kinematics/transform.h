// transform.h - one star's observed quantities -> its space velocity U, V, W.
//
// Given: a star_record (alpha h, delta deg, par arcsec, miua and miud arcsec/yr, vel km/s) and
// the fixed constants: the matrix T from equatorial rectangular axes to galactic axes and k.
// Returns: the space_velocity, U (away from the galactic centre), V (toward the galactic
// rotation), W (toward the north galactic pole), km/s.
//
//         | T11 T12 T13 |   row 1: direction of U
//     T = | T21 T22 T23 |   row 2: direction of V (21 h 10 min, +48.1 deg, B1950)
//         | T31 T32 T33 |   row 3: direction of W (12 h 49 min, +27.4 deg, B1950)
//
// Notes:
//  1. Every named value is a float; every expression is evaluated at extended precision in
//     the order written below and rounded only when stored; the angles are rounded to double for
//     the sine and cosine (trig.h), whose results enter at extended precision.
//  2. The arithmetic is the extended type's (extended.h), one operation a statement in the
//     written order, so that the first operation that raises a trapped kind is the one that
//     stops the run; U, V and W are stored in that order, each store waited for before the next
//     component begins. Merging or moving statements in transform.cpp moves the faulting
//     operation. The tests that guard it: Terms.ComponentSumsLeftToRight
//     (tests/kinematics/transform_test.cpp) for the order of the sums, StopTable and
//     StopTableRows (tests/driver/fault_stop_test.cpp) for the operation and component that
//     stop the run, and tests/differential/transform_differential_test.cpp for every result bit.
//     Where the type has unchecked chains (the software type), a star is first computed by them,
//     which raise nothing, and done again by the operations only where a step leaves its hot
//     path: what a run sees (the values, the stores in order, the operation that stops it) is
//     the same.
//  3. Nothing is checked: a zero parallax divides by zero, infinities and NaNs pass through.
//  4. No state, no allocation.
//
// Example: space_velocity v; compute_space_velocity(star, fixed_constants, v);
#pragma once

#include "kinematics/star.h"

namespace tavrim {

struct transform_constants {
  float T11, T12, T13;
  float T21, T22, T23;
  float T31, T32, T33;
  float k;
};

// Each constant is the float nearest the decimal shown.
inline constexpr transform_constants fixed_constants = {
    // T11: not among the published five-digit elements; 0.06699 is the value that makes row 1 of
    // unit length and orthogonal to rows 2 and 3 at the five digits of the others.
    0.06699f,
    0.87276f,  // T12, B1950
    0.48354f,  // T13, B1950
    0.49273f,  // T21, B1950: galactic rotation, 21 h 10 min, +48.1 deg
    -0.45035f, // T22
    0.74458f,  // T23
    -0.8676f,  // T31, B1950: north galactic pole, 12 h 49 min, +27.4 deg
    -0.18837f, // T32
    0.4602f,   // T33
    4.74057f,  // k, km/s for 1 arcsec/yr at a parallax of 1 arcsec (1 au/yr in km/s)
};

// The angles handed to the sine and cosine: a = ((alpha * 15) * pi) / 180 and
// d = (delta * pi) / 180, evaluated at extended precision and rounded to double.
double right_ascension_angle(float alpha) noexcept;
double declination_angle(float delta) noexcept;

void compute_space_velocity(const star_record &star, const transform_constants &t,
                            space_velocity &out) noexcept;

} // namespace tavrim
