// ICRS catalogue data -> B1950 FK4: the ERFA steps as ERFA documents them, the units around
// them, and published positions of fixed points of the sky in both frames.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>

#include "kinematics/transform.h"
#include "prep/fk4.h"

namespace {

using tavrim_prep::fk4_star;
using tavrim_prep::icrs_star;
using tavrim_prep::to_fk4;

// The installed ERFA gives the values that ERFA's own test suite (t_erfa_c.c, t_pmsafe, t_h2fk5,
// t_fk524) documents, to the tolerances written there: a different or broken library shows here
// first, before any star of ours.
TEST(Erfa, DocumentedValuesOfTheThreeSteps) {
  double ra2, dec2, pmr2, pmd2, px2, rv2;
  const int j = eraPmsafe(1.234, 0.789, 1e-5, -2e-5, 1e-2, 10.0, 2400000.5, 48348.5625, 2400000.5,
                          51544.5, &ra2, &dec2, &pmr2, &pmd2, &px2, &rv2);
  EXPECT_EQ(j, 0);
  EXPECT_NEAR(ra2, 1.234087484501017061, 1e-12);
  EXPECT_NEAR(dec2, 0.7888249982450468567, 1e-12);
  EXPECT_NEAR(pmr2, 0.9996457663586073988e-5, 1e-12);
  EXPECT_NEAR(pmd2, -0.2000040085106754565e-4, 1e-16);
  EXPECT_NEAR(px2, 0.9999997295356830666e-2, 1e-12);
  EXPECT_NEAR(rv2, 10.38468380293920069, 1e-10);

  double r5, d5, dr5, dd5, px5, rv5;
  eraH2fk5(1.767794352, -0.2917512594, -2.76413026e-6, -5.92994449e-6, 0.379210, -7.6, &r5, &d5,
           &dr5, &dd5, &px5, &rv5);
  EXPECT_NEAR(r5, 1.767794455700065506, 1e-13);
  EXPECT_NEAR(d5, -0.2917513626469638890, 1e-13);
  EXPECT_NEAR(dr5, -0.27597945024511204e-5, 1e-18);
  EXPECT_NEAR(dd5, -0.59308014093262838e-5, 1e-18);
  EXPECT_NEAR(px5, 0.37921, 1e-13);
  EXPECT_NEAR(rv5, -7.6000001309071126, 1e-11);

  double r4, d4, dr4, dd4, px4, rv4;
  eraFk524(0.8723503576487275595, -0.7517076365138887672, 0.2019447755430472323e-4,
           0.3541563940505160433e-5, 0.1559, 86.87, &r4, &d4, &dr4, &dd4, &px4, &rv4);
  EXPECT_NEAR(r4, 0.8636359659799603487, 1e-13);
  EXPECT_NEAR(d4, -0.7550281733160843059, 1e-13);
  EXPECT_NEAR(dr4, 0.2023628192747172486e-4, 1e-17);
  EXPECT_NEAR(dd4, 0.3624459754935334718e-5, 1e-18);
  EXPECT_NEAR(px4, 0.1560079963299390241, 1e-13);
  EXPECT_NEAR(rv4, 86.79606353469163751, 1e-11);
}

// The documented eraH2fk5 star (2.6 pc, 1.3"/yr), given in catalogue units at epoch J2000.0,
// must come out as ERFA's own steps make of it (eraFk524 on the documented FK5 values), in
// record units: hours, degrees, arcseconds, mu_alpha cos(delta), less the motion that the frames
// give the same place at rest in the ICRS. The straight line leaves out what ERFA adds for the
// light time and relativity over the 50 years (v/c of the motion: here 1e-5" in the position,
// 2e-5 of the motions); a slip in any unit, in the cos(delta) in or out, or in the order of the
// steps shows at far above these tolerances.
TEST(ToFk4, DocumentedStarThroughTheUnits) {
  const double rh = 1.767794352, dh = -0.2917512594, drh = -2.76413026e-6, ddh = -5.92994449e-6;
  const double rad_to_mas = ERFA_DR2AS * 1000.0;
  const icrs_star in{rh * ERFA_DR2D,   dh * ERFA_DR2D,
                     379.210,          drh * std::cos(dh) * rad_to_mas,
                     ddh * rad_to_mas, -7.6};
  const fk4_star s = to_fk4(in, 2000.0);

  double r4, d4, dr4, dd4, px4, rv4;
  eraFk524(1.767794455700065506, -0.2917513626469638890, -0.27597945024511204e-5,
           -0.59308014093262838e-5, 0.37921, -7.6000001309071126, &r4, &d4, &dr4, &dd4, &px4, &rv4);
  double r5, d5, dr5, dd5, px5, rv5, q4[6];
  eraH2fk5(rh, dh, 0, 0, 0.379210, 0, &r5, &d5, &dr5, &dd5, &px5, &rv5);
  eraFk524(r5, d5, dr5, dd5, px5, rv5, &q4[0], &q4[1], &q4[2], &q4[3], &q4[4], &q4[5]);
  dr4 -= q4[2];
  dd4 -= q4[3];
  rv4 -= q4[5];
  EXPECT_EQ(s.propagation_status, 0);
  EXPECT_NEAR(s.ra_hours, r4 * ERFA_DR2D / 15.0, 1e-9); // 5e-5" along the equator
  EXPECT_NEAR(s.dec_deg, d4 * ERFA_DR2D, 1.5e-8);       // 5e-5"
  EXPECT_NEAR(s.parallax_as, px4, 1e-9);
  EXPECT_NEAR(s.pmra_as, dr4 * std::cos(d4) * ERFA_DR2AS, 2e-6);
  EXPECT_NEAR(s.pmdec_as, dd4 * ERFA_DR2AS, 2e-6);
  EXPECT_NEAR(s.rv_kms, rv4, 1e-3);
}

// A star at rest in the ICRS has no motion in the records, wherever it is: FK4 catalogue motions
// would give it a few mas a year, the rotation of the FK4 frame, which at a parallax of 1 mas
// is 10 to 30 km/s of a velocity that it does not have.
TEST(ToFk4, StarAtRestInTheIcrsKeepsNoMotion) {
  for (double ra : {0.0, 83.6, 180.0, 266.4, 300.0}) {
    for (double dec : {-80.0, -29.0, 0.0, 27.1, 60.0}) {
      SCOPED_TRACE(std::to_string(ra) + " " + std::to_string(dec));
      const fk4_star s = to_fk4({ra, dec, 1.0, 0, 0, 0}, 2016.0);
      EXPECT_LT(std::fabs(s.pmra_as), 1e-7);
      EXPECT_LT(std::fabs(s.pmdec_as), 1e-7);
      EXPECT_LT(std::fabs(s.rv_kms), 1e-4);
    }
  }
}

// The frame taken from ERFA is a rotation (orthonormal, no reflection), its E-terms vector is the
// published one (Seidelmann 1992, 3.591-2: A = (-1.62557, -0.31919, -0.13843) 1e-6 rad), and
// B1950.0 is JD 2433282.4235 (as published, to 1e-4 day). A wrong sign or a column taken for a row
// shows here.
TEST(Fk4Frame, RotationAndETermsFromErfa) {
  const tavrim_prep::fk4_frame &f = tavrim_prep::icrs_to_fk4_frame();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double dot = 0;
      for (int k = 0; k < 3; ++k)
        dot += f.rotation[i][k] * f.rotation[j][k];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-15) << i << " " << j;
    }
  const double det =
      f.rotation[0][0] *
          (f.rotation[1][1] * f.rotation[2][2] - f.rotation[1][2] * f.rotation[2][1]) -
      f.rotation[0][1] *
          (f.rotation[1][0] * f.rotation[2][2] - f.rotation[1][2] * f.rotation[2][0]) +
      f.rotation[0][2] *
          (f.rotation[1][0] * f.rotation[2][1] - f.rotation[1][1] * f.rotation[2][0]);
  EXPECT_NEAR(det, 1.0, 1e-15);
  EXPECT_NEAR(f.e_terms[0], -1.62557e-6, 1e-11);
  EXPECT_NEAR(f.e_terms[1], -0.31919e-6, 1e-11);
  EXPECT_NEAR(f.e_terms[2], -0.13843e-6, 1e-11);
  EXPECT_NEAR((f.b1950_julian_year - 2000.0) * 365.25 + 2451545.0, 2433282.4235, 1e-4);
}

// A place at rest in the ICRS, anywhere on the sky (poles, both sides of 0h, the E-terms'
// largest near 0h and 12h), has the B1950 FK4 catalogue place that ERFA's steps give it.
TEST(Fk4Frame, PlaceAtRestIsErfas) {
  for (double ra : {0.0, 1e-9, 45.0, 90.0, 179.0, 180.0, 266.4, 359.9999999}) {
    for (double dec : {-90.0, -89.9, -29.0, 0.0, 27.1, 66.5, 90.0}) {
      SCOPED_TRACE(std::to_string(ra) + " " + std::to_string(dec));
      const fk4_star s = to_fk4({ra, dec, 2.0, 0, 0, 0}, 2000.0);
      double r5, d5, dr5, dd5, px5, rv5, r4, d4, dr4, dd4, px4, rv4;
      eraH2fk5(ra * ERFA_DD2R, dec * ERFA_DD2R, 0, 0, 2e-3, 0, &r5, &d5, &dr5, &dd5, &px5, &rv5);
      eraFk524(r5, d5, dr5, dd5, px5, rv5, &r4, &d4, &dr4, &dd4, &px4, &rv4);
      const double sep = eraSeps(s.ra_hours * 15 * ERFA_DD2R, s.dec_deg * ERFA_DD2R, r4, d4);
      EXPECT_LT(sep * ERFA_DR2AS, 2e-5)
          << "arcsec"; // ERFA's FK5 to FK4 matrix: a rotation to 1e-10
      EXPECT_NEAR(s.parallax_as, px4, 1e-12);
      EXPECT_GE(s.ra_hours, 0.0);
      EXPECT_LT(s.ra_hours, 24.0);
    }
  }
}

// The limits of a safe space motion are ERFA's: the status is eraPmsafe's for the same star, a
// star too near for its proper motion, a parallax that is zero, negative or tiny, a speed over
// half light's, and both.
struct status_case {
  const char *name;
  icrs_star star;
  int status;
};

TEST(ToFk4, LimitsOfASafeMotionAreErfas) {
  const status_case cases[] = {
      {"an ordinary star", {10, 20, 5, 30, -40, 12}, 0},
      {"the pole, with a proper motion", {10, 90, 5, 30, -40, 12}, 0},
      {"zero parallax", {10, 20, 0, 30, -40, 12}, 1},
      {"negative parallax", {200, -45, -0.3, 1, 2, -50}, 1},
      {"parallax under 5e-7 arcsec, no motion", {10, 20, 4e-4, 0, 0, 12}, 1},
      {"3300 km/s across at 1 kpc: 326 times the motion above the parallax",
       {10, 20, 1, 700, 0, 0},
       1},
      {"2000 km/s across at 1 kpc", {10, 20, 1, 400, 0, 0}, 0},
      {"radial 0.6 c", {10, 20, 1, 0, 0, 0.6 * 299792.458}, 2},
      {"radial 0.4 c", {10, 20, 1, 0, 0, 0.4 * 299792.458}, 0},
      {"zero parallax and radial 0.6 c", {10, 20, 0, 0, 0, 0.6 * 299792.458}, 3},
  };
  for (const status_case &c : cases) {
    SCOPED_TRACE(c.name);
    const fk4_star s = to_fk4(c.star, 2016.0);
    EXPECT_EQ(s.propagation_status, c.status);
    double ep1a, ep1b, o[6];
    eraEpj2jd(2016.0, &ep1a, &ep1b);
    const double dec = c.star.dec_deg * ERFA_DD2R;
    const int erfa =
        eraPmsafe(c.star.ra_deg * ERFA_DD2R, dec, c.star.pmra_mas * ERFA_DMAS2R / std::cos(dec),
                  c.star.pmdec_mas * ERFA_DMAS2R, c.star.parallax_mas / 1000, c.star.rv_kms, ep1a,
                  ep1b, ERFA_DJ00, 0.0, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]);
    EXPECT_EQ(erfa, c.status) << "eraPmsafe";
    // The record carries the catalogue's parallax when it is not positive.
    if (!(c.star.parallax_mas > 0)) {
      EXPECT_EQ(s.parallax_as, c.star.parallax_mas / 1000);
    }
  }
}

// Published pairs of B1950 FK4 and J2000 positions: the points that define the galactic
// coordinates (IAU 1958, given in B1950) and their J2000 values as the literature lists them
// (galactic centre 17h45m37.224s -28d56'10.23", north galactic pole 12h51m26.282s
// +27d07'42.01"; e.g. the Chandra CIAO prop-coords table and the standard references on the
// galactic system). They have no proper motion, so they test the frames alone. Tolerance 0.15":
// the published J2000 values come from the FK4 -> FK5 conversion without the 0.02" frame bias
// between FK5 and the ICRS, and are given to 0.001 s and 0.01".
struct published_point {
  const char *name;
  double ra2000_h, ra2000_m, ra2000_s, dec2000_d, dec2000_m, dec2000_s; // sign on degrees
  double ra1950_h, ra1950_m, ra1950_s, dec1950_d, dec1950_m, dec1950_s;
};

double hours(double h, double m, double s) { return h + m / 60 + s / 3600; }
double degrees(double d, double m, double s) {
  return std::copysign(std::fabs(d) + m / 60 + s / 3600, d);
}

TEST(ToFk4, PublishedB1950PositionsOfTheGalacticPoints) {
  const published_point points[] = {
      {"galactic centre", 17, 45, 37.224, -28, 56, 10.23, 17, 42, 26.603, -28, 55, 0.445},
      {"north galactic pole", 12, 51, 26.282, 27, 7, 42.01, 12, 49, 0.0, 27, 24, 0.0},
  };
  for (const published_point &p : points) {
    SCOPED_TRACE(p.name);
    const icrs_star in{hours(p.ra2000_h, p.ra2000_m, p.ra2000_s) * 15,
                       degrees(p.dec2000_d, p.dec2000_m, p.dec2000_s),
                       1e-3,
                       0,
                       0,
                       0};
    const fk4_star s = to_fk4(in, 2000.0);
    const double dec1950 = degrees(p.dec1950_d, p.dec1950_m, p.dec1950_s);
    const double d_ra = (s.ra_hours - hours(p.ra1950_h, p.ra1950_m, p.ra1950_s)) * 15 * 3600 *
                        std::cos(dec1950 * ERFA_DD2R);
    const double d_dec = (s.dec_deg - dec1950) * 3600;
    EXPECT_LT(std::fabs(d_ra), 0.15) << "arcsec along the equator";
    EXPECT_LT(std::fabs(d_dec), 0.15) << "arcsec";
  }
}

// The space motion is carried between epochs: the same star given at J2016.0 and, moved by
// ERFA itself, at J2000.0 comes out as the same B1950 star. Barnard's Star (Gaia DR3 values,
// examples/gaia.csv): 10"/yr, so a position not moved would be 160" off; ERFA's light time
// (v/c = 4e-4 of the 160") leaves 2e-4" between the two.
TEST(ToFk4, EpochOfTheCatalogueIsTakenIntoAccount) {
  const icrs_star at2016{269.44850252543836, 4.739420051112412, 546.9759,
                         -801.551,           10362.394,         -110.47};
  double ep1a, ep1b, ra, dec, pmr, pmd, px, rv;
  eraEpj2jd(2016.0, &ep1a, &ep1b);
  const double dec0 = at2016.dec_deg * ERFA_DD2R;
  ASSERT_EQ(eraPmsafe(at2016.ra_deg * ERFA_DD2R, dec0,
                      at2016.pmra_mas * ERFA_DMAS2R / std::cos(dec0),
                      at2016.pmdec_mas * ERFA_DMAS2R, 0.5469759, -110.47, ep1a, ep1b, ERFA_DJ00,
                      0.0, &ra, &dec, &pmr, &pmd, &px, &rv),
            0);
  const icrs_star at2000{ra * ERFA_DR2D,    dec * ERFA_DR2D,
                         px * 1000,         pmr * std::cos(dec) / ERFA_DMAS2R,
                         pmd / ERFA_DMAS2R, rv};
  const fk4_star a = to_fk4(at2016, 2016.0);
  const fk4_star b = to_fk4(at2000, 2000.0);
  EXPECT_NEAR(a.ra_hours, b.ra_hours, 1e-8); // 5e-4"
  EXPECT_NEAR(a.dec_deg, b.dec_deg, 1.5e-7); // 5e-4"
  EXPECT_NEAR(a.pmdec_as, b.pmdec_as, 1e-5);
  // And the position did move: 16 years of 10.36"/yr in declination.
  EXPECT_GT(std::fabs(to_fk4(at2016, 2000.0).dec_deg - a.dec_deg) * 3600, 150.0);
}

// ---- The velocity against an independent computation in the ICRS -----------------------------

// The galactic axes in the ICRS from their published definition (the Hipparcos catalogue, vol. 1,
// sect. 1.5.3): north galactic pole at 192.85948, +27.12825 degrees, the celestial pole at
// galactic longitude 122.93192 degrees. Rows: toward the galactic centre, toward the rotation,
// toward the north galactic pole.
struct galactic_axes {
  long double row[3][3];
};

galactic_axes axes_from_pole(long double ra_pole_deg, long double dec_pole_deg,
                             long double l_celestial_pole_deg) {
  const long double d2r = 3.14159265358979323846264338327950288L / 180;
  const long double a = ra_pole_deg * d2r, d = dec_pole_deg * d2r;
  const long double z[3] = {cosl(d) * cosl(a), cosl(d) * sinl(a), sinl(d)};
  // The node of the galactic plane on the equator, at longitude l_celestial_pole - 90, lies
  // 90 degrees from the pole at right ascension ra_pole + 90.
  const long double n[3] = {-sinl(a), cosl(a), 0};
  const long double m[3] = {z[1] * n[2] - z[2] * n[1], z[2] * n[0] - z[0] * n[2],
                            z[0] * n[1] - z[1] * n[0]};
  const long double l_node = (l_celestial_pole_deg - 90) * d2r;
  galactic_axes g{};
  for (int k = 0; k < 3; ++k) {
    // The direction of longitude 0 is the node turned back by l_node in the plane.
    g.row[0][k] = n[k] * cosl(l_node) - m[k] * sinl(l_node);
    g.row[1][k] = n[k] * sinl(l_node) + m[k] * cosl(l_node);
    g.row[2][k] = z[k];
  }
  return g;
}

// One star's heliocentric velocity in km/s along the galactic axes, straight from the catalogue
// values at their epoch: U away from the galactic centre (as tavrim), V, W.
struct uvw {
  long double u, v, w;
};

// unit_kms: the km/s of a proper motion of 1 at a parallax of 1 (1 au a year of the motions).
uvw velocity_of(double ra_deg, double dec_deg, double parallax, double pmra, double pmdec,
                double rv_kms, long double unit_kms, const galactic_axes &g) {
  using ld = long double;
  const ld d2r = 3.14159265358979323846264338327950288L / 180;
  const ld a = static_cast<ld>(ra_deg) * d2r, d = static_cast<ld>(dec_deg) * d2r,
           rv = static_cast<ld>(rv_kms);
  const ld vt_ra = unit_kms * static_cast<ld>(pmra) / static_cast<ld>(parallax);
  const ld vt_dec = unit_kms * static_cast<ld>(pmdec) / static_cast<ld>(parallax);
  const ld v[3] = {rv * cosl(d) * cosl(a) - vt_ra * sinl(a) - vt_dec * sinl(d) * cosl(a),
                   rv * cosl(d) * sinl(a) + vt_ra * cosl(a) - vt_dec * sinl(d) * sinl(a),
                   rv * sinl(d) + vt_dec * cosl(d)};
  ld out[3];
  for (int i = 0; i < 3; ++i)
    out[i] = g.row[i][0] * v[0] + g.row[i][1] * v[1] + g.row[i][2] * v[2];
  return {-out[0], out[1], out[2]};
}

const long double au_per_julian_year_kms = 149597870.7L / (365.25L * 86400);
const long double au_per_tropical_year_kms = 149597870.7L / (365.242198781L * 86400);

// Stars spread over the sky, at distances log-uniform between near and far (parsecs), with
// tangential and radial speeds up to 500 km/s; a seeded generator of the test's own.
std::vector<icrs_star> sky_of_stars(double near_pc, double far_pc, int count, std::uint64_t seed) {
  std::uint64_t x = seed;
  auto uniform = [&x] {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(x >> 11) * 0x1.0p-53;
  };
  std::vector<icrs_star> stars;
  for (int i = 0; i < count; ++i) {
    const double ra = 360 * uniform();
    const double dec = std::asin(2 * uniform() - 1) * 180 / M_PI;
    const double pc = near_pc * std::pow(far_pc / near_pc, uniform());
    const double parallax_mas = 1000 / pc;
    const double mas_per_kms = parallax_mas / static_cast<double>(au_per_julian_year_kms);
    const double vra = 1000 * uniform() - 500, vdec = 1000 * uniform() - 500;
    stars.push_back(
        {ra, dec, parallax_mas, vra * mas_per_kms, vdec * mas_per_kms, 1000 * uniform() - 500});
  }
  return stars;
}

// The record as tavrim reads it: each number the float nearest the record's double.
tavrim::star_record record_of(const fk4_star &s) {
  tavrim::star_record r;
  r.alpha = static_cast<float>(s.ra_hours);
  r.delta = static_cast<float>(s.dec_deg);
  r.par = static_cast<float>(s.parallax_as);
  r.miua = static_cast<float>(s.pmra_as);
  r.miud = static_cast<float>(s.pmdec_as);
  r.vel = static_cast<float>(s.rv_kms);
  return r;
}

// The velocity that the record's numbers stand for, in double, along the given axes of B1950.
uvw record_velocity(const fk4_star &s, const galactic_axes &g1950) {
  return velocity_of(s.ra_hours * 15, s.dec_deg, s.parallax_as, s.pmra_as, s.pmdec_as, s.rv_kms,
                     au_per_tropical_year_kms, g1950);
}

struct distance_band {
  const char *name;
  double near_pc, far_pc;
};

// The chain adds no error of its own at any distance. The velocity that the record stands for,
// along the B1950 axes, is the catalogue's turned by the frame's rotation, to 1e-12 of the speed
// (a motion given along the axes of the place without its E-terms is 3e-5 off near the poles, a
// Julian year for a tropical one 2e-5); along the B1950 galactic axes of their definition it is the
// catalogue's along the ICRS ones of theirs to 3e-7, what the two published definitions agree to;
// and tavrim's own computation on the record, in floats with the five-digit matrix, is within 1e-5,
// that matrix's rounding. A chain whose error grew with distance (a spin of the frames taken out
// after a non-linear step) reached 4e-4 at 20 kpc.
TEST(ToFk4, VelocityAgreesWithTheCatalogueAtEveryDistance) {
  const galactic_axes icrs = axes_from_pole(192.85948L, 27.12825L, 122.93192L);
  // IAU 1958: pole at 12h49m, +27.4 degrees (B1950), the celestial pole at longitude 123.
  const galactic_axes b1950 = axes_from_pole(192.25L, 27.4L, 123.0L);
  galactic_axes rotation{}, identity{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      rotation.row[i][k] =
          static_cast<long double>(tavrim_prep::icrs_to_fk4_frame().rotation[i][k]);
      identity.row[i][k] = i == k ? 1 : 0;
    }
  const distance_band bands[] = {{"10 pc to 5 kpc", 10, 5000}, {"5 to 20 kpc", 5000, 20000}};
  for (const distance_band &band : bands) {
    SCOPED_TRACE(band.name);
    long double worst_own = 0, worst_chain = 0, worst_tavrim = 0;
    for (const icrs_star &in : sky_of_stars(band.near_pc, band.far_pc, 2000, 18)) {
      for (double epoch : {2016.0, 1991.25}) {
        const fk4_star s = to_fk4(in, epoch);
        ASSERT_EQ(s.propagation_status, 0);
        const uvw want = velocity_of(in.ra_deg, in.dec_deg, in.parallax_mas, in.pmra_mas,
                                     in.pmdec_mas, in.rv_kms, au_per_julian_year_kms, icrs);
        const long double speed = sqrtl(want.u * want.u + want.v * want.v + want.w * want.w);
        const uvw turned = velocity_of(in.ra_deg, in.dec_deg, in.parallax_mas, in.pmra_mas,
                                       in.pmdec_mas, in.rv_kms, au_per_julian_year_kms, rotation);
        const uvw record = record_velocity(s, identity);
        const uvw chain = record_velocity(s, b1950);
        tavrim::space_velocity got;
        tavrim::compute_space_velocity(record_of(s), tavrim::fixed_constants, got);
        const long double chain_error[3] = {chain.u - want.u, chain.v - want.v, chain.w - want.w};
        const long double tavrim_error[3] = {static_cast<long double>(got.U) - want.u,
                                             static_cast<long double>(got.V) - want.v,
                                             static_cast<long double>(got.W) - want.w};
        const long double own_error[3] = {record.u - turned.u, record.v - turned.v,
                                          record.w - turned.w};
        for (int k = 0; k < 3; ++k) {
          worst_own = std::max(worst_own, fabsl(own_error[k]) / speed);
          worst_chain = std::max(worst_chain, fabsl(chain_error[k]) / speed);
          worst_tavrim = std::max(worst_tavrim, fabsl(tavrim_error[k]) / speed);
        }
      }
    }
    std::printf(
        "%s: worst error / speed: record %.3Lg, galactic %.3Lg, tavrim on the record %.3Lg\n",
        band.name, worst_own, worst_chain, worst_tavrim);
    EXPECT_LT(worst_own, 1e-12L);
    EXPECT_LT(worst_chain, 3e-7L);
    EXPECT_LT(worst_tavrim, 1e-5L);
  }
}

} // namespace
