// ICRS catalogue data -> B1950 FK4: the ERFA steps as ERFA documents them, the units around
// them, and published positions of fixed points of the sky in both frames.
#include <cmath>

#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>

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

// The documented eraH2fk5 star, given in catalogue units at epoch J2000.0 (so the propagation
// is the identity), must come out as eraFk524 makes of the documented FK5 values, in record
// units: hours, degrees, arcseconds, mu_alpha cos(delta), less the motion that the frames give
// the same place at rest in the ICRS. A slip in any unit, in the cos(delta) in or out, or in the
// order of the steps shows at far above these tolerances.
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
  EXPECT_NEAR(s.ra_hours, r4 * ERFA_DR2D / 15.0, 1e-11);
  EXPECT_NEAR(s.dec_deg, d4 * ERFA_DR2D, 1e-10);
  EXPECT_NEAR(s.parallax_as, px4, 1e-12);
  EXPECT_NEAR(s.pmra_as, dr4 * std::cos(d4) * ERFA_DR2AS, 1e-9);
  EXPECT_NEAR(s.pmdec_as, dd4 * ERFA_DR2AS, 1e-9);
  EXPECT_NEAR(s.rv_kms, rv4, 1e-9);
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
// examples/gaia.csv): 10"/yr, so a position not moved would be 160" off.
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
  EXPECT_NEAR(a.ra_hours, b.ra_hours, 1e-10);
  EXPECT_NEAR(a.dec_deg, b.dec_deg, 1e-9);
  EXPECT_NEAR(a.pmdec_as, b.pmdec_as, 1e-9);
  // And the position did move: 16 years of 10.36"/yr in declination.
  EXPECT_GT(std::fabs(to_fk4(at2016, 2000.0).dec_deg - a.dec_deg) * 3600, 150.0);
}

} // namespace
