// powers_of_ten.h - the exact powers of ten, one table for every type that needs them, and the
// rounded powers 10^(2^k) of the extended format.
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
//  3. rounded_power_raws[k] holds the fields of the extended value nearest to 10^(2^(k + 3)),
//     k = 0 .. 9 (10^8 and 10^16 are exact); conversion_differential_test derives each from MPFR
//     and holds the table to it.
//
// Example: powers_of_ten<double, 16>.at[3] == 1000.0
#pragma once

#include <cstddef>
#include <cstdint>

#include "kinematics/extended_format.h"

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

// 10^8, 10^16, 10^32, ..., 10^4096, each rounded to nearest in the extended format.
inline constexpr extended_raw rounded_power_raws[10] = {
    {false, 0x4019, 0xbebc200000000000u}, // 10^8
    {false, 0x4034, 0x8e1bc9bf04000000u}, // 10^16
    {false, 0x4069, 0x9dc5ada82b70b59eu}, // 10^32
    {false, 0x40d3, 0xc2781f49ffcfa6d5u}, // 10^64
    {false, 0x41a8, 0x93ba47c980e98ce0u}, // 10^128
    {false, 0x4351, 0xaa7eebfb9df9de8eu}, // 10^256
    {false, 0x46a3, 0xe319a0aea60e91c7u}, // 10^512
    {false, 0x4d48, 0xc976758681750c17u}, // 10^1024
    {false, 0x5a92, 0x9e8b3b5dc53d5de5u}, // 10^2048
    {false, 0x7525, 0xc46052028a20979bu}, // 10^4096
};

} // namespace tavrim
