// velocity_writer.h - one line of the velocity table file.
//
// Given: the output stream, the star's name (name_length bytes) and U, V, W (km/s, floats).
// Returns: the number of characters produced, the line feed counted as one (44 when every number
// fits its field), or -1 when the stream refused a character.
//
// The line is what "%25s %5.1f %5.1f %5.1f\n" gives: the name right-justified in 25 columns, then
// each number (number_text.h) right-justified in 5, one space between fields. Nothing is ever
// cut: a longer name or number takes the room it needs and moves the rest of the line right.
//
// Notes:
//  1. Raises no trapped floating-point exception, for any value of U, V, W (number_text.h).
//  2. Lays the line out straight in the stream's buffer when it fits in the current block
//     (output_stream::place), else in a local buffer handed to the stream in one call; no
//     allocation either way.
//
// Example: write_velocity_line(g, "ALPHA1", 6, -12.3f, 5.25f, -0.04f) writes
//          "                   ALPHA1 -12.3   5.2  -0.0\n" (the stream turns \n into CR LF).
#pragma once

#include <cstddef>

#include "datafiles/number_text.h"
#include "datafiles/text_stream.h"
#include "kinematics/star.h"

namespace tavrim {

// The longest line: a name of name_capacity bytes and three numbers of the widest text.
inline constexpr std::size_t velocity_line_capacity =
    name_capacity + 3 * (number_text_capacity + 1) + 2;

// Lays out the line (with its line feed) in out, which holds velocity_line_capacity bytes;
// returns its length. The bytes of out after the line may be overwritten.
std::size_t format_velocity_line(const char *name, std::size_t name_length, float U, float V,
                                 float W, char *out) noexcept;

int write_velocity_line(output_stream &g, const char *name, std::size_t name_length, float U,
                        float V, float W);

} // namespace tavrim
