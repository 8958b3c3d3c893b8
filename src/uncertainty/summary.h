// summary.h - the velocity table of a star's draws -> one CSV line a star: the median and the
// +-1 sigma percentiles of U, V, W and the speed, heliocentric or relative to the LSR.
//
// parse_summary_arguments: the command line -> summary_options; false with a message for a
// usage error (help set for --help).
// run_summary: reads the velocity table (tavrim.out's lines) from in, writes the summary to out
// and the problems to err; returns 0 (every star summarised), 1 (a star left out: a draw that is
// not finite), 2 (a usage, read or write error, a line that is not a table's, or the draws of a
// star that are not consecutive: the summary ends there).
// quantile: the p-quantile of sorted values, linear between the order statistics (the rule of
// Hyndman and Fan's definition 7, numpy's default).
// split_draw: the name of a draw line, "NAME#k" (k a decimal from 1, no leading zero) -> NAME and
// k; a name without such a suffix gives k = 0, the whole name.
//
// Notes:
//  1. The lines of one star are consecutive, NAME#1, NAME#2, ... with no number missing; a line
//     without #k is a star of one draw (lo = hi = the value).
//  2. Signs as the table's: U positive away from the galactic centre, V toward the galactic
//     rotation, W toward the north galactic pole, km/s. The solar motion is given in the usual
//     convention (U toward the centre): relative to the LSR a draw's U is U - U_sun, its V is
//     V + V_sun and its W is W + W_sun (in the table's signs). The first line, a # comment, says
//     the frame; the header follows it.
//  3. Memory: one star's draws, whatever the number of stars.
//  4. Numbers are written with two decimals, rounded half to even on the double held, the same
//     text on every machine (std::to_chars).
//
// Example: summary_options o; parse_summary_arguments(argc, argv, o, message);
//          return run_summary(o, stdin, stdout, stderr);
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavrim_summary {

// Schoenrich, Binney & Dehnen (2010), MNRAS 403, 1829: the Sun's motion relative to the LSR,
// km/s, U toward the galactic centre.
inline constexpr double lsr_U = 11.1, lsr_V = 12.24, lsr_W = 7.25;
// The normal distribution's +-1 sigma points, Phi(-1) and Phi(1).
inline constexpr double p_lo = 0.15865525393145707, p_hi = 0.84134474606854293;

struct summary_options {
  bool relative_to_lsr = false;
  double solar[3] = {0, 0, 0}; // U (toward the centre), V, W, km/s
  std::string solar_text;      // as given, for the comment line
  bool help = false;
  std::string path; // empty or "-": standard input
};

bool parse_summary_arguments(int argc, const char *const *argv, summary_options &options,
                             std::string &message);
extern const char summary_usage_text[];

int run_summary(const summary_options &options, std::FILE *in, std::FILE *out, std::FILE *err);

double quantile(const std::vector<double> &sorted, double p);
std::uint64_t split_draw(const std::string &name, std::size_t &base_length);

// The header of the summary.
extern const char summary_header[];

} // namespace tavrim_summary
