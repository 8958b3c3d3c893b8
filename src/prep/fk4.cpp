#include "prep/fk4.h"

#include <cmath>

#include <erfa.h>
#include <erfam.h>

namespace tavrim_prep {

fk4_star to_fk4(const icrs_star &star, double epoch_julian_year) {
  const double mas_to_rad = ERFA_DAS2R / 1000.0;
  const double ra = star.ra_deg * ERFA_DD2R;
  const double dec = star.dec_deg * ERFA_DD2R;
  // ERFA's proper motion in right ascension is dalpha/dt; the catalogue's is its great-circle rate.
  const double pmr = star.pmra_mas * mas_to_rad / std::cos(dec);
  const double pmd = star.pmdec_mas * mas_to_rad;
  const double px = star.parallax_mas / 1000.0;

  double ep1a = 0, ep1b = 0;
  eraEpj2jd(epoch_julian_year, &ep1a, &ep1b);
  double ra2000 = 0, dec2000 = 0, pmr2000 = 0, pmd2000 = 0, px2000 = 0, rv2000 = 0;
  fk4_star out;
  out.propagation_status = eraPmsafe(ra, dec, pmr, pmd, px, star.rv_kms, ep1a, ep1b, ERFA_DJ00, 0.0,
                                     &ra2000, &dec2000, &pmr2000, &pmd2000, &px2000, &rv2000);

  double r5 = 0, d5 = 0, dr5 = 0, dd5 = 0, px5 = 0, rv5 = 0;
  eraH2fk5(ra2000, dec2000, pmr2000, pmd2000, px2000, rv2000, &r5, &d5, &dr5, &dd5, &px5, &rv5);

  double r4 = 0, d4 = 0, dr4 = 0, dd4 = 0, px4 = 0, rv4 = 0;
  eraFk524(r5, d5, dr5, dd5, px5, rv5, &r4, &d4, &dr4, &dd4, &px4, &rv4);

  // The same place at rest in the ICRS: the motion that the FK4 and FK5 frames' own rotations
  // give it (some mas a year, tens of km/s at a kiloparsec) is taken off the star's.
  double s5 = 0, t5 = 0, ds5 = 0, dt5 = 0, qx5 = 0, qv5 = 0;
  eraH2fk5(ra2000, dec2000, 0.0, 0.0, px2000, 0.0, &s5, &t5, &ds5, &dt5, &qx5, &qv5);
  double s4 = 0, t4 = 0, ds4 = 0, dt4 = 0, qx4 = 0, qv4 = 0;
  eraFk524(s5, t5, ds5, dt5, qx5, qv5, &s4, &t4, &ds4, &dt4, &qx4, &qv4);
  dr4 -= ds4;
  dd4 -= dt4;
  rv4 -= qv4;

  out.ra_hours = eraAnp(r4) * ERFA_DR2D / 15.0;
  if (out.ra_hours >= 24.0) // just below 2 pi, rounded up
    out.ra_hours = 0.0;
  out.dec_deg = d4 * ERFA_DR2D;
  out.parallax_as = px > 0 ? px4 : px;
  out.pmra_as = dr4 * std::cos(d4) * ERFA_DR2AS;
  out.pmdec_as = dd4 * ERFA_DR2AS;
  out.rv_kms = rv4;
  return out;
}

} // namespace tavrim_prep
