// The transform: the sine and cosine on the angles that catalogue stars give and on wide ones,
// as long double and as the extended type, the library's sinl and cosl beside them, and
// compute_space_velocity for whole stars.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "datafiles/star_reader.h"
#include "kinematics/transform.h"
#include "kinematics/trig.h"
#include "star_text.h"

namespace {

// Right ascensions and declinations as the run hands them to the sine and cosine.
const std::vector<double> &catalogue_angles() {
  static const std::vector<double> angles = [] {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<float> ra(0.0f, 24.0f), dec(-90.0f, 90.0f);
    std::vector<double> out;
    for (int i = 0; i < 50000; ++i) {
      out.push_back(tavrim::right_ascension_angle(ra(rng)));
      out.push_back(tavrim::declination_angle(dec(rng)));
    }
    return out;
  }();
  return angles;
}

// Angles from 2^10 to 2^40: beyond the short reduction.
const std::vector<double> &wide_angles() {
  static const std::vector<double> angles = [] {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> m(0.5, 1.0);
    std::vector<double> out;
    for (int i = 0; i < 20000; ++i)
      out.push_back(std::ldexp(m(rng), 11 + static_cast<int>(rng() % 30)));
    return out;
  }();
  return angles;
}

// T: the result type, long double or the extended type (the two overloads).
// The results live outside the loop: the extended type's constructor zeroes them, which would
// be timed with the call.
template <class T> void sin_cos_over(benchmark::State &state, const std::vector<double> &angles) {
  T s, c;
  for (auto _ : state) {
    for (const double a : angles) {
      tavrim::sin_cos(a, s, c);
      benchmark::DoNotOptimize(s);
      benchmark::DoNotOptimize(c);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * angles.size()));
}

void BM_SinCos_Catalogue(benchmark::State &state) {
  sin_cos_over<long double>(state, catalogue_angles());
}
BENCHMARK(BM_SinCos_Catalogue);

void BM_SinCos_Wide(benchmark::State &state) { sin_cos_over<long double>(state, wide_angles()); }
BENCHMARK(BM_SinCos_Wide);

void BM_SinCosExtended_Catalogue(benchmark::State &state) {
  sin_cos_over<tavrim::extended>(state, catalogue_angles());
}
BENCHMARK(BM_SinCosExtended_Catalogue);

// A star's two angles side by side (the call the transform makes), per angle.
void BM_SinCosPair_Catalogue(benchmark::State &state) {
  const std::vector<double> &angles = catalogue_angles();
  tavrim::extended sa, ca, sd, cd;
  for (auto _ : state) {
    for (std::size_t i = 0; i + 1 < angles.size(); i += 2) {
      tavrim::sin_cos(angles[i], angles[i + 1], sa, ca, sd, cd);
      benchmark::DoNotOptimize(sa);
      benchmark::DoNotOptimize(ca);
      benchmark::DoNotOptimize(sd);
      benchmark::DoNotOptimize(cd);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * angles.size()));
}
BENCHMARK(BM_SinCosPair_Catalogue);

// The library's extended sine and cosine on the same angles, for comparison.
void BM_LibrarySinlCosl_Catalogue(benchmark::State &state) {
  const std::vector<double> &angles = catalogue_angles();
  for (auto _ : state) {
    for (const double a : angles) {
      const long double x = a;
      long double s = sinl(x), c = cosl(x);
      benchmark::DoNotOptimize(s);
      benchmark::DoNotOptimize(c);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * angles.size()));
}
BENCHMARK(BM_LibrarySinlCosl_Catalogue);

void BM_ComputeSpaceVelocity(benchmark::State &state) {
  std::vector<tavrim::star_record> stars;
  {
    const std::string text = bench::make_star_text(20000, 3);
    bench::memory_source m{&text, 0, tavrim::run_block};
    tavrim::input_stream f(bench::memory_read, &m);
    tavrim::star_record s{};
    while (!f.eof()) {
      if (tavrim::read_star_record(f, s).fields == tavrim::record_fields)
        stars.push_back(s);
    }
  }
  for (auto _ : state) {
    for (const auto &s : stars) {
      tavrim::space_velocity v;
      tavrim::compute_space_velocity(s, tavrim::fixed_constants, v);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * stars.size()));
}
BENCHMARK(BM_ComputeSpaceVelocity);

} // namespace
