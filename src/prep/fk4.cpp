#include "prep/fk4.h"

#include <cmath>

#include <erfa.h>
#include <erfam.h>

namespace tavrim_prep {
namespace {

// km/s in astronomical units per Julian year.
constexpr double kms_to_au_per_year = 1000.0 * ERFA_DJY * ERFA_DAYSEC / ERFA_DAU;
// Proper motions per Julian year to per tropical year.
constexpr double julian_to_tropical = ERFA_DTY / ERFA_DJY;
// ERFA's limits of a safe space motion (eraPmsafe, eraStarpv): the parallax at least 326 times
// the proper motion in radians a year (a transverse speed of about 1 % of light's), and at
// least 5e-7 arcseconds; a speed of at most half light's.
constexpr double safe_parallax_per_motion = 326.0;
constexpr double smallest_safe_parallax_as = 5e-7;
constexpr double fastest_kms = 0.5 * ERFA_CMPS / 1000.0;

struct vec {
  double x, y, z;
};

vec operator+(vec a, vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec operator-(vec a, vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec operator*(double s, vec a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(vec a, vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec unit(vec a) { return (1.0 / std::sqrt(dot(a, a))) * a; }

vec direction(double ra, double dec) {
  const double cd = std::cos(dec);
  return {cd * std::cos(ra), cd * std::sin(ra), std::sin(dec)};
}

// The B1950 FK4 catalogue direction that ERFA's steps give a place at rest in the ICRS, at epoch
// B1950.0: the ICRS to FK5 rotation and spin, then FK5 J2000.0 to FK4 B1950.0 with the E-terms.
vec erfa_place_at_rest(vec u) {
  const double ra = std::atan2(u.y, u.x), dec = std::atan2(u.z, std::hypot(u.x, u.y));
  double r5 = 0, d5 = 0, dr5 = 0, dd5 = 0, px5 = 0, rv5 = 0;
  eraH2fk5(ra, dec, 0.0, 0.0, 1e-3, 0.0, &r5, &d5, &dr5, &dd5, &px5, &rv5);
  double r4 = 0, d4 = 0, dr4 = 0, dd4 = 0, px4 = 0, rv4 = 0;
  eraFk524(r5, d5, dr5, dd5, px5, rv5, &r4, &d4, &dr4, &dd4, &px4, &rv4);
  return direction(r4, d4);
}

// The fixed frame of the records against the ICRS, taken once from ERFA's own steps (see
// fk4_frame in fk4.h): for a place at rest the FK4 catalogue direction is
// f(u) = unit(R u + A - (A . R u) R u), R a rotation and A the E-terms vector. The part across
// R u, A - (A . R u) R u, is the same for u and -u, and so is the length that unit() divides by
// (1 + 1e-12): f(u) - f(-u) points along R u exactly, and f(u) + f(-u) is twice that part. Over
// the three axes the parts across them sum to 3 A - A = 2 A.
fk4_frame frame_from_erfa() {
  fk4_frame f{};
  const vec axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  vec col[3] = {}, e_terms{0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const vec plus = erfa_place_at_rest(axis[i]);
    const vec minus = erfa_place_at_rest(-1.0 * axis[i]);
    col[i] = unit(plus - minus);
    e_terms = e_terms + 0.25 * (plus + minus);
  }
  double m[3][3];
  for (int j = 0; j < 3; ++j) {
    m[0][j] = col[j].x;
    m[1][j] = col[j].y;
    m[2][j] = col[j].z;
  }
  // ERFA's FK5 to FK4 matrix is a rotation to about 1e-10: the nearest rotation, by one Newton
  // step of the polar decomposition (R = 1.5 M - 0.5 M M^T M), to the rounding of a double.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double mmtm = 0;
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l)
          mmtm += m[i][k] * m[l][k] * m[l][j];
      f.rotation[i][j] = 1.5 * m[i][j] - 0.5 * mmtm;
    }
  f.e_terms[0] = e_terms.x;
  f.e_terms[1] = e_terms.y;
  f.e_terms[2] = e_terms.z;
  double b1950a = 0, b1950b = 0;
  eraEpb2jd(1950.0, &b1950a, &b1950b);
  f.b1950_julian_year = 2000.0 + ((b1950a - ERFA_DJ00) + b1950b) / ERFA_DJY;
  return f;
}

vec rotate(const double r[3][3], vec a) {
  return {r[0][0] * a.x + r[0][1] * a.y + r[0][2] * a.z,
          r[1][0] * a.x + r[1][1] * a.y + r[1][2] * a.z,
          r[2][0] * a.x + r[2][1] * a.y + r[2][2] * a.z};
}

} // namespace

const fk4_frame &icrs_to_fk4_frame() {
  static const fk4_frame frame = frame_from_erfa();
  return frame;
}

fk4_star to_fk4(const icrs_star &star, double epoch_julian_year) {
  const fk4_frame &frame = icrs_to_fk4_frame();
  fk4_star out;

  // The space motion in the ICRS, lengths in astronomical units over the parallax's radians
  // (so that the distance is 1 / parallax in arcseconds), times in Julian years.
  const double px = star.parallax_mas / 1000.0;
  const double pm_ra = star.pmra_mas * ERFA_DMAS2R; // great-circle rates, radians a year
  const double pm_dec = star.pmdec_mas * ERFA_DMAS2R;
  double px_used = px;
  const double px_safe = safe_parallax_per_motion * std::sqrt(pm_ra * pm_ra + pm_dec * pm_dec);
  if (!(px_used >= px_safe)) {
    px_used = px_safe;
    out.propagation_status = 1;
  }
  if (!(px_used >= smallest_safe_parallax_as)) {
    px_used = smallest_safe_parallax_as;
    out.propagation_status = 1;
  }
  const double r = 1.0 / px_used;
  const double ra = star.ra_deg * ERFA_DD2R, dec = star.dec_deg * ERFA_DD2R;
  const double sa = std::sin(ra), ca = std::cos(ra), sd = std::sin(dec), cd = std::cos(dec);
  const vec u{cd * ca, cd * sa, sd};
  const vec e_ra{-sa, ca, 0.0};
  const vec e_dec{-sd * ca, -sd * sa, cd};
  const double vr = star.rv_kms * kms_to_au_per_year / ERFA_DR2AS;
  vec v = vr * u + (r * pm_ra) * e_ra + (r * pm_dec) * e_dec;
  const double speed_kms = std::sqrt(dot(v, v)) * ERFA_DR2AS / kms_to_au_per_year;
  if (!(speed_kms <= fastest_kms)) {
    v = {0.0, 0.0, 0.0}; // as ERFA does
    out.propagation_status += 2;
  }

  // To B1950.0 along a straight line, into the B1950 axes.
  const vec v4 = rotate(frame.rotation, v);
  const vec p4 = rotate(frame.rotation, r * u) + (frame.b1950_julian_year - epoch_julian_year) * v4;
  const double distance = std::sqrt(dot(p4, p4));
  const vec m = (1.0 / distance) * p4;

  // The catalogue place has the E-terms of aberration; the motion is given along its own axes,
  // so that the records give back v4 exactly.
  const vec e{frame.e_terms[0], frame.e_terms[1], frame.e_terms[2]};
  const vec c = unit(m + e - dot(m, e) * m);
  const double rho = std::sqrt(c.x * c.x + c.y * c.y);
  double ra4 = std::atan2(c.y, c.x);
  if (ra4 < 0)
    ra4 += 2.0 * ERFA_DPI;
  const double dec4 = std::atan2(c.z, rho);
  const double ca4 = rho > 0 ? c.x / rho : 1.0, sa4 = rho > 0 ? c.y / rho : 0.0;
  const vec c_ra{-sa4, ca4, 0.0};
  const vec c_dec{-c.z * ca4, -c.z * sa4, rho};

  out.ra_hours = ra4 * ERFA_DR2D / 15.0;
  if (out.ra_hours >= 24.0) // just below 2 pi, rounded up
    out.ra_hours = 0.0;
  out.dec_deg = dec4 * ERFA_DR2D;
  out.parallax_as = px > 0 ? 1.0 / distance : px;
  const double pm_scale = ERFA_DR2AS * julian_to_tropical / distance;
  out.pmra_as = dot(v4, c_ra) * pm_scale;
  out.pmdec_as = dot(v4, c_dec) * pm_scale;
  out.rv_kms = dot(v4, c) * ERFA_DR2AS / kms_to_au_per_year;
  return out;
}

} // namespace tavrim_prep
