// star.h - the two records that pass between reading, computing and writing.
//
// star_record: one star as read from the star record file.
//   namestar     the star's name, name_length bytes, followed by a zero byte; any byte but
//                white space may occur in it (the zero byte too, so use name_length)
//   alpha        right ascension, hours with decimal fraction
//   delta        declination, degrees with decimal fraction
//   par          parallax, arcseconds
//   miua, miud   proper motion in right ascension (great-circle rate, already multiplied by
//                cos delta) and in declination, arcseconds per year
//   vel          radial velocity, km/s
// space_velocity: U, V, W in km/s along the galactic axes.
//
// Notes:
//  1. Every number is a 32-bit IEEE float, as read and as computed.
//  2. A name may be longer than its 25-column field in the velocity table; it is kept whole up to
//     name_capacity bytes. A longer one is cut to that many and flagged by the reader.
//  3. Neither record allocates; one of each is reused for every star of a run.
//
// Example: star_record s{}; s.alpha = 5.5f;
#pragma once

#include <cstddef>

namespace tavrim {

// The longest name kept whole: far beyond any catalogue designation (Gaia DR3 source names
// take 28 characters, 2MASS ones 24), small enough to keep the record on the stack.
inline constexpr std::size_t name_capacity = 255;

struct star_record {
  char namestar[name_capacity + 1] = {};
  std::size_t name_length = 0;
  float alpha = 0.0f;
  float delta = 0.0f;
  float par = 0.0f;
  float miua = 0.0f;
  float miud = 0.0f;
  float vel = 0.0f;
};

struct space_velocity {
  float U = 0.0f;
  float V = 0.0f;
  float W = 0.0f;
};

} // namespace tavrim
