// trig_tables.h - the text of src/kinematics/trig_tables.h, the constants of the sine and
// cosine, made from MPFR values.
//
// Given: nothing.
// Returns: the whole header, byte for byte as it is checked in.
//
// Notes:
//  1. Every constant is an integer: the value times a power of two, rounded as its comment says,
//     from a 600-bit evaluation, far more than any constant needs.
//
// Example: std::fputs(trig_tables_text().c_str(), stdout);
#pragma once

#include <string>

namespace tavrim_tools {

std::string trig_tables_text();

} // namespace tavrim_tools
