// fk4.h - a star of a modern ICRS catalogue turned into B1950 FK4 catalogue data with ERFA.
//
// Given: an icrs_star (position in ICRS degrees at a catalogue epoch, a Julian year such as
// 2016.0; parallax in mas; proper motions in mas per Julian year, the one in right ascension the
// great-circle rate mu_alpha cos(delta); radial velocity in km/s, positive receding).
// Returns: an fk4_star (B1950.0 FK4 position in hours and degrees, parallax in arcseconds,
// proper motions in arcseconds per tropical year, the one in right ascension again the
// great-circle rate; radial velocity in km/s) and the ERFA status of the propagation.
//
// Notes:
//  1. Three ERFA steps: eraPmsafe moves the space motion from the catalogue epoch to J2000.0,
//     eraH2fk5 takes the ICRS (Hipparcos) frame to FK5 J2000.0, eraFk524 takes FK5 J2000.0 to
//     FK4 B1950.0 (with the E-terms of aberration, as FK4 catalogue positions have them).
//  2. The proper motions and the radial velocity are the star's motion relative to the ICRS (an
//     inertial frame) along the B1950 axes: eraFk524's FK4 proper motions less those it gives the
//     same place at rest in the ICRS. FK4 and FK5 rotate against the ICRS, and FK4 catalogue
//     motions carry that rotation (a few mas a year: at a parallax of 1 mas, over 20 km/s of a
//     velocity that is not the star's). The position is the FK4 catalogue position.
//     Per tropical year: the unit of FK4 proper motions, and the one for which 4.74057 km/s is one
//     astronomical unit a year.
//  3. A parallax that is zero or negative goes through ERFA as its smallest safe parallax (ERFA's
//     own rule); the fk4_star then carries the catalogue's parallax, converted, not that value.
//  4. Double precision throughout; no allocation.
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
  int propagation_status = 0; // eraPmsafe's status: 0 fine, else its bits (1, 2, 4) or -1
};

fk4_star to_fk4(const icrs_star &star, double epoch_julian_year);

} // namespace tavrim_prep
