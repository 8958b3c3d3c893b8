// fk4.h - a star of a modern ICRS catalogue turned into B1950 FK4 catalogue data.
//
// Given: an icrs_star (position in ICRS degrees at a catalogue epoch, a Julian year such as
// 2016.0; parallax in mas; proper motions in mas per Julian year, the one in right ascension the
// great-circle rate mu_alpha cos(delta); radial velocity in km/s, positive receding).
// Returns: an fk4_star (B1950.0 FK4 position in hours and degrees, parallax in arcseconds,
// proper motions in arcseconds per tropical year, the one in right ascension again the
// great-circle rate; radial velocity in km/s) and the status of the propagation.
//
// Notes:
//  1. One straight-line space motion from the catalogue epoch to B1950.0 in the ICRS, one fixed
//     rotation from the ICRS axes to the B1950 FK4 axes, the E-terms of aberration added to the
//     position (FK4 catalogue positions have them), and the motion given back as proper motions
//     and radial velocity along the axes of that catalogue place. The motion is the star's
//     relative to the ICRS (an inertial frame): FK4 and FK5 rotate against it by a few mas a
//     year, which at a parallax of 1 mas is over 20 km/s of a velocity that is not the star's,
//     so the rotation carries the orientation alone, never a spin. So the star's velocity
//     vector that the record gives back (tavrim's formula with 1 au per tropical year for
//     4.74057 km/s) is the catalogue's, rotated, to the rounding of the doubles: the chain adds
//     no error of its own at any distance.
//  2. The rotation and the E-terms vector (fk4_frame) are taken once from ERFA: the B1950 FK4
//     place that eraH2fk5 and eraFk524 give a place at rest in the ICRS, at each axis and its
//     opposite (fk4.cpp says how); B1950.0 is eraEpb2jd's. So a star at rest has the place
//     that ERFA gives it, and none of the motion.
//  3. Per tropical year: the unit of FK4 proper motions, and the one for which 4.74057 km/s is
//     one astronomical unit a year.
//  4. ERFA's limits of a safe space motion (eraPmsafe's): a parallax under 326 times the proper
//     motion in radians a year (a transverse speed of about 1 % of light's), or under 5e-7
//     arcseconds, is raised to that (propagation_status 1); a speed over half light's is set to
//     zero (status 2; both 3). A parallax that is zero or negative so goes through as the
//     smallest safe one, and the fk4_star then carries the catalogue's parallax, converted,
//     not that value.
//  5. Double precision throughout; no allocation; the first call sets up fk4_frame (thread
//     safe), the others only read it.
//
// Example: fk4_star s = to_fk4({269.4486, 4.6683, 546.9759, -801.551, 10362.394, -110.47}, 2016.0);
#pragma once

namespace tavrim_prep {

struct icrs_star {
  double ra_deg = 0;       // ICRS right ascension at the epoch, degrees
  double dec_deg = 0;      // ICRS declination at the epoch, degrees
  double parallax_mas = 0; // mas
  double pmra_mas = 0;     // mu_alpha cos(delta), mas per Julian year
  double pmdec_mas = 0;    // mas per Julian year
  double rv_kms = 0;       // km/s
};

struct fk4_star {
  double ra_hours = 0;        // B1950.0 FK4, [0, 24)
  double dec_deg = 0;         // B1950.0 FK4
  double parallax_as = 0;     // arcseconds
  double pmra_as = 0;         // mu_alpha cos(delta), arcseconds per tropical year
  double pmdec_as = 0;        // arcseconds per tropical year
  double rv_kms = 0;          // km/s
  int propagation_status = 0; // 0 fine, else the bits of note 4: 1 parallax raised, 2 too fast
};

// The fixed frame of the records (note 2): B1950 FK4 axes from ICRS axes, x4 = rotation x.
struct fk4_frame {
  double rotation[3][3];
  double e_terms[3];        // radians, added to the unit vector of a place
  double b1950_julian_year; // B1950.0 as a Julian year (TT), about 1949.9998
};
const fk4_frame &icrs_to_fk4_frame();

fk4_star to_fk4(const icrs_star &star, double epoch_julian_year);

} // namespace tavrim_prep
