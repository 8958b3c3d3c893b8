// tavrim-prep's conversion of one star, ICRS catalogue values to B1950 FK4 record values:
// to_fk4 on realistic catalogue stars, beside the five ERFA steps that made a record before
// (eraPmsafe to J2000.0, eraH2fk5 and eraFk524 for the star and again for its place at rest),
// the yardstick of what the conversion cost.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include <erfa.h>
#include <erfam.h>

#include "prep/fk4.h"

namespace {

using tavrim_prep::icrs_star;

// Stars over the whole sky, parallaxes log-uniform from 0.5 to 200 mas, tangential speeds up to
// 150 km/s, radial ones up to 300 km/s.
const std::vector<icrs_star> &catalogue_stars() {
  static const std::vector<icrs_star> stars = [] {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<icrs_star> out;
    for (int i = 0; i < 4096; ++i) {
      const double px = 0.5 * std::pow(400.0, u(rng));
      const double mas_per_kms = px / 4.74047;
      out.push_back({360 * u(rng), std::asin(2 * u(rng) - 1) * ERFA_DR2D, px,
                     (300 * u(rng) - 150) * mas_per_kms, (300 * u(rng) - 150) * mas_per_kms,
                     600 * u(rng) - 300});
    }
    return out;
  }();
  return stars;
}

void BM_to_fk4(benchmark::State &state) {
  const std::vector<icrs_star> &stars = catalogue_stars();
  std::size_t i = 0;
  for (auto _ : state) {
    tavrim_prep::fk4_star s = tavrim_prep::to_fk4(stars[i], 2016.0);
    benchmark::DoNotOptimize(s);
    i = (i + 1) % stars.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_to_fk4);

void BM_five_erfa_steps(benchmark::State &state) {
  const std::vector<icrs_star> &stars = catalogue_stars();
  std::size_t i = 0;
  double ep1a = 0, ep1b = 0;
  eraEpj2jd(2016.0, &ep1a, &ep1b);
  for (auto _ : state) {
    const icrs_star &s = stars[i];
    const double dec = s.dec_deg * ERFA_DD2R;
    double o[6], f5[6], f4[6], q5[6], q4[6];
    const int j = eraPmsafe(s.ra_deg * ERFA_DD2R, dec, s.pmra_mas * ERFA_DMAS2R / std::cos(dec),
                            s.pmdec_mas * ERFA_DMAS2R, s.parallax_mas / 1000, s.rv_kms, ep1a, ep1b,
                            ERFA_DJ00, 0.0, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]);
    eraH2fk5(o[0], o[1], o[2], o[3], o[4], o[5], &f5[0], &f5[1], &f5[2], &f5[3], &f5[4], &f5[5]);
    eraFk524(f5[0], f5[1], f5[2], f5[3], f5[4], f5[5], &f4[0], &f4[1], &f4[2], &f4[3], &f4[4],
             &f4[5]);
    eraH2fk5(o[0], o[1], 0, 0, o[4], 0, &q5[0], &q5[1], &q5[2], &q5[3], &q5[4], &q5[5]);
    eraFk524(q5[0], q5[1], q5[2], q5[3], q5[4], q5[5], &q4[0], &q4[1], &q4[2], &q4[3], &q4[4],
             &q4[5]);
    benchmark::DoNotOptimize(j);
    benchmark::DoNotOptimize(f4);
    benchmark::DoNotOptimize(q4);
    i = (i + 1) % stars.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_five_erfa_steps);

} // namespace
