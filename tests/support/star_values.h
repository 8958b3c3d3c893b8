// star_values.h - a star record made of six values, for tests that compute velocities.
//
// Given: the right ascension, declination, parallax, the two proper motions and the radial
// velocity, as floats.
// Returns: a star_record that holds them (its name is left as the record's default).
//
// Example: compute_space_velocity(star(5.5f, -12.5f, 0.1f, 0.02f, -0.2f, 12.5f), constants, v);
#pragma once

#include "kinematics/star.h"

namespace tavrim_test {

inline tavrim::star_record star(float alpha, float delta, float par, float miua, float miud,
                                float vel) {
  tavrim::star_record s;
  s.alpha = alpha;
  s.delta = delta;
  s.par = par;
  s.miua = miua;
  s.miud = miud;
  s.vel = vel;
  return s;
}

} // namespace tavrim_test
