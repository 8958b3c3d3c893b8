// trig_detail.h - the two routes of the sine and cosine apart, for the tests that hold the fast
// one to the exact one bit for bit.
//
// Given: an angle in radians as a double.
// Returns: the fields of sin a and cos a in the extended format.
//
// Notes:
//  1. inside_fast_range: 2^-32 <= |a| < 2^10, decided on the bits (a NaN or an infinity is not).
//  2. sin_cos_fast: the fast route alone, for an angle inside its range: true with the fields
//     where it decides them, false (the fields then meaningless) where it leaves the angle to
//     the exact route. sin_cos_fast_pair: the same for two angles in two lanes. Either with
//     the products the machine's way or Dekker's (the same values, product_way).
//  3. sin_cos_reference: the exact route alone, for 2^-32 <= |a| < 2^53: the values sin_cos
//     gives, whichever route decides them.
//
// Example: extended_raw s, c; if (!sin_cos_fast(a, s, c, product_way::fused)) sin_cos_reference(a,
// s, c);
#pragma once

#include "kinematics/extended_format.h"

namespace tavrim {
namespace trig_detail {

bool inside_fast_range(double a) noexcept;

// The products of the fast route: Dekker's on every machine, or fused multiply-adds where the
// machine has them (x86-64 with FMA; elsewhere Dekker's). The same values either way.
enum class product_way { dekker, fused };
bool fast_route_fused() noexcept; // what the program uses
bool sin_cos_fast(double a, extended_raw &s, extended_raw &c, product_way way) noexcept;
void sin_cos_fast_pair(double a, double b, extended_raw out[4], bool taken[2],
                       product_way way) noexcept;
void sin_cos_reference(double a, extended_raw &s, extended_raw &c) noexcept;

} // namespace trig_detail
} // namespace tavrim
