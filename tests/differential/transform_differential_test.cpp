// The transform held against its precision model followed in MPFR: every named value rounded to
// a float, every intermediate to 64 bits in the extended exponent range, the angles to doubles.
// Two references: one takes the sine and cosine that the program's sin_cos gives, so that the
// rest of the computation must agree to the bit; the other takes them correctly rounded to 64
// bits, which measures what the program's sine and cosine cost at the end. A third test
// measures sin_cos itself against MPFR on seeded angles and holds it to a coarse bound (2 ulps,
// the share of results not correctly rounded); the strict bound, 0.5 + 2^-17 ulps over the whole
// limit, is trig_accuracy_test's.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>

#include "datafiles/number_text.h"
#include "differential_support.h"
#include "kinematics/star.h"
#include "kinematics/transform.h"
#include "kinematics/trig.h"

namespace {

using namespace tavrim_differential;

// An extended intermediate: 64 bits, nearest, subnormals of the extended format.
class ext {
public:
  ext() : v_(64) {}
  ext(ext &&) = default;
  mpfr_ptr get() { return *v_; }
  mpfr_srcptr get() const { return *v_; }
  void done(int t) { mpfr_subnormalize(*v_, t, MPFR_RNDN); }

private:
  mp v_;
};

ext from_float(float f) {
  ext e;
  mpfr_set_flt(e.get(), f, MPFR_RNDN); // exact
  return e;
}
ext mul(const ext &a, const ext &b) {
  ext r;
  r.done(mpfr_mul(r.get(), a.get(), b.get(), MPFR_RNDN));
  return r;
}
ext div(const ext &a, const ext &b) {
  ext r;
  r.done(mpfr_div(r.get(), a.get(), b.get(), MPFR_RNDN));
  return r;
}
ext add(const ext &a, const ext &b) {
  ext r;
  r.done(mpfr_add(r.get(), a.get(), b.get(), MPFR_RNDN));
  return r;
}
ext neg(const ext &a) {
  ext r;
  mpfr_neg(r.get(), a.get(), MPFR_RNDN);
  return r;
}
// A named value: the extended result stored as a float, then used as that float.
ext stored(const ext &a) { return from_float(round_to_float(a.get())); }

// The sine and cosine of the references: the program's sin_cos, or MPFR's correctly rounded.
enum class trig_source { program, correctly_rounded };

struct model_result {
  double a = 0, d = 0;
  float U = 0, V = 0, W = 0;
};

// sin and cos of a double angle at 64 bits; outside the argument limit, NaN.
void model_sin_cos(double angle, trig_source from, ext &s, ext &c) {
  if (!(std::fabs(angle) < 0x1p53)) {
    mpfr_set_nan(s.get());
    mpfr_set_nan(c.get());
    return;
  }
  if (from == trig_source::program) {
    long double ps, pc;
    tavrim::sin_cos(angle, ps, pc);
    mpfr_set_ld(s.get(), ps, MPFR_RNDN);
    mpfr_set_ld(c.get(), pc, MPFR_RNDN);
    return;
  }
  mp x(53);
  mpfr_set_d(*x, angle, MPFR_RNDN);
  mpfr_sin_cos(s.get(), c.get(), *x, MPFR_RNDN);
}

model_result reference_transform(const tavrim::star_record &s, const tavrim::transform_constants &t,
                                 trig_source from) {
  exponent_range range(extended_emin, extended_emax);
  model_result out;
  ext pi;
  mpfr_set_d(pi.get(), 3.141592653589793, MPFR_RNDN);
  const ext f15 = from_float(15.0f), f180 = from_float(180.0f);
  out.a = round_to_double(div(mul(mul(from_float(s.alpha), f15), pi), f180).get());
  out.d = round_to_double(div(mul(from_float(s.delta), pi), f180).get());
  ext sa, ca, sd, cd;
  model_sin_cos(out.a, from, sa, ca);
  model_sin_cos(out.d, from, sd, cd);

  const ext A11 = stored(mul(ca, cd));
  const ext A12 = stored(neg(sa));
  const ext A13 = stored(mul(neg(ca), sd));
  const ext A21 = stored(mul(sa, cd));
  const ext A22 = stored(ca);
  const ext A23 = stored(mul(neg(sa), sd));
  const ext A31 = stored(sd);
  const ext A33 = stored(cd);

  const ext k = from_float(t.k), vel = from_float(s.vel), par = from_float(s.par);
  const ext miua = from_float(s.miua), miud = from_float(s.miud);
  auto component = [&](float ti1, float ti2, float ti3) {
    const ext T1 = from_float(ti1), T2 = from_float(ti2), T3 = from_float(ti3);
    const ext first = mul(add(add(mul(T1, A11), mul(T2, A21)), mul(T3, A31)), vel);
    const ext second = div(mul(add(mul(T1, A12), mul(T2, A22)), mul(k, miua)), par);
    const ext third =
        div(mul(add(add(mul(T1, A13), mul(T2, A23)), mul(T3, A33)), mul(k, miud)), par);
    return round_to_float(add(add(first, second), third).get());
  };
  out.U = component(t.T11, t.T12, t.T13);
  out.V = component(t.T21, t.T22, t.T23);
  out.W = component(t.T31, t.T32, t.T33);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Stars.

class star_maker {
public:
  explicit star_maker(std::uint64_t seed) : rng_(seed) {}
  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }
  bool chance(double p) { return uniform(0, 1) < p; }
  // Rounded to the decimals that a catalogue line would carry, then to the nearest float.
  static float decimals(double x, int places) {
    const double s = std::pow(10.0, places);
    return static_cast<float>(std::round(x * s) / s);
  }

  // As the realistic star generator makes them: alpha [0, 24) h, delta uniform on the sphere,
  // par log-uniform in [5e-4, 0.2], proper motions [-0.5, 0.5], vel [-300, 300].
  tavrim::star_record realistic() {
    tavrim::star_record s;
    s.alpha = decimals(uniform(0, 24), 6);
    s.delta = decimals(std::asin(uniform(-1, 1)) * 57.29577951308232, 6);
    s.par = static_cast<float>(std::exp(uniform(std::log(5e-4), std::log(0.2))));
    s.miua = decimals(uniform(-0.5, 0.5), 5);
    s.miud = decimals(uniform(-0.5, 0.5), 5);
    s.vel = decimals(uniform(-300, 300), 2);
    return s;
  }

  // A magnitude log-uniform over the whole float range, subnormals included, with a sign.
  float any_magnitude() {
    const double m = std::exp2(uniform(-149, 128));
    const float f = static_cast<float>(m);
    return chance(0.5) ? -f : f;
  }

  // Huge and tiny parallaxes and motions, right ascensions up to the argument limit (a < 2^53
  // rad means alpha < about 3.44e16 h) and a little past it, declinations of +-90 and beyond,
  // subnormal inputs, zeros, infinities.
  tavrim::star_record extreme() {
    tavrim::star_record s = realistic();
    switch (static_cast<int>(uniform(0, 8))) {
    case 0:
      s.par = any_magnitude();
      break;
    case 1:
      s.alpha = static_cast<float>(std::exp2(uniform(40, 55.1)) * 12 / 3.141592653589793);
      break;
    case 2:
      s.delta = chance(0.5) ? 90.0f : -90.0f;
      break;
    case 3:
      s.delta = static_cast<float>(std::exp2(uniform(-149, 58)));
      break;
    case 4:
      s.miua = any_magnitude();
      s.miud = any_magnitude();
      break;
    case 5:
      s.vel = any_magnitude();
      s.alpha = static_cast<float>(std::exp2(uniform(-149, 0)));
      break;
    case 6: // a zero parallax: divisions by zero, and 0/0 when a motion is zero too
      s.par = chance(0.5) ? 0.0f : -0.0f;
      if (chance(0.5))
        s.miua = 0.0f;
      break;
    default:
      s.par = any_magnitude();
      s.miua = any_magnitude();
      s.miud = any_magnitude();
      s.vel = any_magnitude();
      if (chance(0.1))
        s.vel = chance(0.5) ? INFINITY : -INFINITY;
      break;
    }
    return s;
  }

private:
  std::mt19937_64 rng_;
};

bool same(float a, float b) { return bits_of(a) == bits_of(b) || (std::isnan(a) && std::isnan(b)); }

std::string text_of(float v) {
  char t[tavrim::number_text_capacity];
  return std::string(t, tavrim::format_one_decimal(static_cast<double>(v), t));
}

std::string describe(const tavrim::star_record &s) {
  char t[200];
  std::snprintf(t, sizeof t, "alpha %a delta %a par %a miua %a miud %a vel %a",
                static_cast<double>(s.alpha), static_cast<double>(s.delta),
                static_cast<double>(s.par), static_cast<double>(s.miua),
                static_cast<double>(s.miud), static_cast<double>(s.vel));
  return t;
}

struct difference_figures {
  std::uint64_t stars = 0, stars_differing = 0, components_differing = 0, texts_differing = 0;
  std::uint64_t max_ulps = 0;
  std::uint64_t not_finite = 0; // components that came out infinite or NaN
};

// Runs stars through the program and both references; returns the figures of the correctly
// rounded one, records every disagreement with the one on the program's sine and cosine.
template <class Make>
difference_figures run_stars(const char *label, std::uint64_t n, Make make, recorder &exact,
                             recorder &text) {
  difference_figures f;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < n; ++i) {
    const tavrim::star_record s = make();
    tavrim::space_velocity got;
    tavrim::compute_space_velocity(s, tavrim::fixed_constants, got);
    const model_result p = reference_transform(s, tavrim::fixed_constants, trig_source::program);
    const float g[3] = {got.U, got.V, got.W}, pw[3] = {p.U, p.V, p.W};
    for (float c : g)
      f.not_finite += !std::isfinite(c);
    if (bits_of(tavrim::right_ascension_angle(s.alpha)) != bits_of(p.a) ||
        bits_of(tavrim::declination_angle(s.delta)) != bits_of(p.d))
      exact.add(std::string(label) + " angles: " + describe(s));
    for (int c = 0; c < 3; ++c)
      if (!same(g[c], pw[c]))
        exact.add(std::string(label) + " " + "UVW"[c] + ": " + describe(s) + " program " +
                  hex32(bits_of(g[c])) + " model " + hex32(bits_of(pw[c])));

    const model_result r =
        reference_transform(s, tavrim::fixed_constants, trig_source::correctly_rounded);
    const float rw[3] = {r.U, r.V, r.W};
    bool differs = false;
    for (int c = 0; c < 3; ++c) {
      if (same(g[c], rw[c]))
        continue;
      differs = true;
      ++f.components_differing;
      if (!std::isnan(g[c]) && !std::isnan(rw[c]))
        f.max_ulps = std::max(f.max_ulps, float_ulps(g[c], rw[c]));
      if (text_of(g[c]) != text_of(rw[c])) {
        ++f.texts_differing;
        text.add(std::string(label) + " " + "UVW"[c] + ": " + describe(s) + " program \"" +
                 text_of(g[c]) + "\" correctly rounded trig \"" + text_of(rw[c]) + "\"");
      }
    }
    f.stars_differing += differs;
    ++f.stars;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("  %-10s %8llu stars in %.1f s; against correctly rounded sine and cosine: %llu "
              "stars (%llu components) differ, at most %llu float ulps, %llu texts differ; %llu "
              "components infinite or NaN\n",
              label, static_cast<unsigned long long>(f.stars), seconds,
              static_cast<unsigned long long>(f.stars_differing),
              static_cast<unsigned long long>(f.components_differing),
              static_cast<unsigned long long>(f.max_ulps),
              static_cast<unsigned long long>(f.texts_differing),
              static_cast<unsigned long long>(f.not_finite));
  return f;
}

TEST(TransformDifferential, ProgramFollowsThePrecisionModel) {
  const std::uint64_t s = seed();
  std::printf("transform: seed 0x%llx (TAVRIM_DIFFERENTIAL_SEED)\n",
              static_cast<unsigned long long>(s));
  star_maker m(s);
  recorder exact("program against the model with its own sine and cosine");
  recorder text("one-decimal text against correctly rounded sine and cosine");
  const difference_figures realistic = run_stars(
      "realistic", scaled(150000), [&] { return m.realistic(); }, exact, text);
  const difference_figures extreme = run_stars(
      "extreme", scaled(100000), [&] { return m.extreme(); }, exact, text);
  std::printf("  disagreements with the model on the program's own sine and cosine: %llu\n",
              static_cast<unsigned long long>(exact.count()));
  // With the same sine and cosine, the model fixes every bit.
  EXPECT_EQ(exact.count(), 0u);
  // Every sine and cosine is stored in an A element, a float, before it is used: a 64-bit result
  // off by an ulp or so moves a float only when it lies within that of a float rounding
  // boundary, about once in 2^40 values. On realistic stars no velocity, and so no text, may
  // change.
  EXPECT_EQ(realistic.stars_differing, 0u);
  EXPECT_EQ(realistic.texts_differing, 0u);
  (void)extreme;
}

// ---------------------------------------------------------------------------------------------
// The sine and cosine themselves.

struct trig_figures {
  std::uint64_t values = 0, not_correctly_rounded = 0;
  double max_ulps = 0;
  double worst_angle = 0;
};

using tavrim_test::error_ulps;

void measure(double angle, trig_figures &sin_f, trig_figures &cos_f) {
  long double s, c;
  tavrim::sin_cos(angle, s, c);
  mp x(53), hs(256), hc(256), rs(64), rc(64);
  mpfr_set_d(*x, angle, MPFR_RNDN);
  mpfr_sin_cos(*hs, *hc, *x, MPFR_RNDN);
  mpfr_sin_cos(*rs, *rc, *x, MPFR_RNDN);
  auto note = [&](long double got, mpfr_srcptr high, mpfr_srcptr rounded, trig_figures &f) {
    ++f.values;
    if (mpfr_get_ld(rounded, MPFR_RNDN) != got)
      ++f.not_correctly_rounded;
    const double e = error_ulps(got, high);
    if (e > f.max_ulps) {
      f.max_ulps = e;
      f.worst_angle = angle;
    }
  };
  note(s, *hs, *rs, sin_f);
  note(c, *hc, *rc, cos_f);
}

void print(const char *range, const char *which, const trig_figures &f) {
  std::printf("  %-32s %s: %8llu values, max error %.4f extended ulps (at %a), %.4f%% not "
              "correctly rounded\n",
              range, which, static_cast<unsigned long long>(f.values), f.max_ulps, f.worst_angle,
              100.0 * static_cast<double>(f.not_correctly_rounded) / static_cast<double>(f.values));
}

TEST(SinCosCoarseBound, WithinTwoExtendedUlpsAndCorrectlyRoundedShares) {
  const std::uint64_t s = seed();
  std::printf("sin_cos accuracy: seed 0x%llx (TAVRIM_DIFFERENTIAL_SEED)\n",
              static_cast<unsigned long long>(s));
  std::mt19937_64 rng(s ^ 0x5151);
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
  const std::uint64_t n = scaled(200000);

  trig_figures ra_s, ra_c, wide_s, wide_c, near_s, near_c;
  for (std::uint64_t i = 0; i < n; ++i) {
    // The angles of realistic stars: alpha in [0, 24) h and delta in [-90, 90] deg.
    measure(tavrim::right_ascension_angle(static_cast<float>(uniform(0, 24))), ra_s, ra_c);
    measure(tavrim::declination_angle(static_cast<float>(uniform(-90, 90))), ra_s, ra_c);
    // Wide angles: magnitudes log-uniform from 2^-30 to the argument limit 2^53.
    const double w = std::exp2(uniform(-30, 53));
    measure(std::nextafter(std::min(w, 0x1p53), 0.0) * (uniform(0, 1) < 0.5 ? -1 : 1), wide_s,
            wide_c);
  }
  // The doubles nearest multiples of pi/2 up to 2^52, where the reduction must be exact to many
  // bits: there the sine or cosine is tiny and every bit of the reduced angle shows.
  {
    mp halfpi(400), k(400), v(53);
    mpfr_const_pi(*halfpi, MPFR_RNDN);
    mpfr_div_2ui(*halfpi, *halfpi, 1, MPFR_RNDN);
    for (std::uint64_t i = 0; i < n / 4; ++i) {
      const double kk = std::floor(std::exp2(uniform(0, 51)));
      mpfr_mul_d(*k, *halfpi, kk, MPFR_RNDN);
      mpfr_set(*v, *k, MPFR_RNDN);
      const double a = mpfr_get_d(*v, MPFR_RNDN);
      for (double b : {std::nextafter(a, 0.0), a, std::nextafter(a, INFINITY)})
        measure(b, near_s, near_c);
    }
  }
  // The bounds of sin_cos on each kind of angle: within 2 extended ulps, and not correctly
  // rounded for at most the share given.
  struct bound {
    const char *range, *which;
    const trig_figures &f;
    double max_share;
  };
  const bound bounds[] = {
      {"realistic star angles", "sin", ra_s, 0.056},
      {"realistic star angles", "cos", ra_c, 0.056},
      {"wide angles up to 2^53", "sin", wide_s, 0.034},
      {"wide angles up to 2^53", "cos", wide_c, 0.034},
      {"near multiples of pi/2 up to 2^52", "sin", near_s, 0.146},
      {"near multiples of pi/2 up to 2^52", "cos", near_c, 0.146},
  };
  for (const bound &b : bounds) {
    print(b.range, b.which, b.f);
    SCOPED_TRACE(std::string(b.range) + " " + b.which);
    EXPECT_LE(b.f.max_ulps, 2.0);
    EXPECT_LE(static_cast<double>(b.f.not_correctly_rounded),
              b.max_share * static_cast<double>(b.f.values));
  }
}

} // namespace
