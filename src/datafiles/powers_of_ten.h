// powers_of_ten.h - the exact powers of ten, one table for every type that needs them.
//
// Given: a type T and a count N. Returns: powers_of_ten<T, N>.at[k] == 10^k for k < N, built at
// compile time by repeated multiplication by ten.
//
// Notes:
//  1. Every entry must be exact in T: 10^k is exact in a double up to 10^22, in the extended
//     format up to 10^27 (5^27 < 2^64), in 64-bit unsigned integers up to 10^19. Each product of
//     the construction is then exact, so no rounding mode can change it; the static_asserts
//     below hold the bounds.
//  2. No allocation, no run-time initialisation.
//
// Example: powers_of_ten<double, 16>.at[3] == 1000.0
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrim {

template <class T, std::size_t N> struct power_table {
  T at[N];
  constexpr power_table() : at() {
    T p = 1;
    for (std::size_t k = 0; k < N; ++k) {
      at[k] = p;
      p = p * 10;
    }
  }
};

template <class T, std::size_t N> inline constexpr power_table<T, N> powers_of_ten{};

static_assert(powers_of_ten<double, 23>.at[22] == 1e22);
static_assert(powers_of_ten<long double, 28>.at[27] == 1e27L);
static_assert(powers_of_ten<std::uint64_t, 20>.at[19] == 10000000000000000000ull);

} // namespace tavrim
