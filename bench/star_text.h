// star_text.h - realistic star records as text, made in memory for the benchmarks.
//
// make_star_text(n, seed): n records, one a line with LF ends, of the kind a catalogue gives:
// half "HIP" names, half 24-character Gaia-like names, RA in [0, 24) h with 6 decimals, Dec on
// the sphere with 6 decimals, parallax of 5 significant digits in [0.0005, 0.2], proper motions
// with 5 decimals, radial velocity with 2 (about 70 bytes a record). Deterministic for a seed.
// memory_source: a read function over a string, handing out at most chunk bytes a call.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace bench {

inline std::string make_star_text(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double lo = std::log(0.0005), hi = std::log(0.2);
  std::string text;
  text.reserve(n * 72);
  char line[160];
  for (std::size_t i = 0; i < n; ++i) {
    char name[40];
    if (u(rng) < 0.5) {
      std::snprintf(name, sizeof name, "HIP%d", 1 + static_cast<int>(u(rng) * 120404));
    } else {
      const auto id = 1000000000000000000ull + static_cast<unsigned long long>(u(rng) * 9e18);
      std::snprintf(name, sizeof name, "Gaia_DR3_%llu", id);
      name[24] = '\0';
    }
    const double ra = u(rng) * 24.0;
    const double dec = std::asin(2.0 * u(rng) - 1.0) * 57.29577951308232;
    const double par = std::exp(lo + (hi - lo) * u(rng));
    const double pma = u(rng) - 0.5, pmd = u(rng) - 0.5;
    const double vel = (u(rng) - 0.5) * 600.0;
    const int k = std::snprintf(line, sizeof line, "%s %.6f %.6f %#.5g %.5f %.5f %.2f\n", name, ra,
                                dec, par, pma, pmd, vel);
    text.append(line, static_cast<std::size_t>(k));
  }
  return text;
}

struct memory_source {
  const std::string *text = nullptr;
  std::size_t at = 0;
  std::size_t chunk = 0;
};

inline long memory_read(void *context, unsigned char *buffer, std::size_t n, int *) {
  auto *m = static_cast<memory_source *>(context);
  const std::size_t left = m->text->size() - m->at;
  const std::size_t take = std::min({n, left, m->chunk});
  std::memcpy(buffer, m->text->data() + m->at, take);
  m->at += take;
  return static_cast<long>(take);
}

// A sink that takes everything and keeps a count, so that the writing is not optimised away.
struct counting_sink {
  std::size_t bytes = 0;
};

inline int counting_write(void *context, const unsigned char *, std::size_t n, int *) {
  static_cast<counting_sink *>(context)->bytes += n;
  return 0;
}

} // namespace bench
