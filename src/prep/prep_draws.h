// prep_draws.h - the draws of one catalogue row: its errors checked, N records drawn, each
// through the checks and the conversion of a row.
//
// draw_row: given a row whose values passed value_fault, its name (already safe), the row's
// number among the table's rows (from 1: the generator's star number), the epoch and the options,
// checks the errors and correlations, draws options.draws values of (parallax, pmra, pmdec) from
// their multivariate normal and of the radial velocity from its normal, and appends the record of
// each draw that passes value_fault (a parallax that is not above zero is never kept) and
// convert_star, named NAME#1, NAME#2, ... in the order drawn, to out (flush is called whenever
// out holds 64 KiB). Returns -1 when a draw is written, else the reason the row is left out
// (r_missing, r_not_number, r_not_finite with the field in column; r_error, r_correlation,
// r_covariance; r_no_draws). The reasons of the draws left out go into tally.left_out.
// say_absent_correlations: one line on err for each correlation column that the table lacks
// (taken as zero).
//
// Notes:
//  1. The positions are the row's: their errors (Gaia's are a fraction of a mas) turn the velocity
//     by under 1e-8 of itself, far below the one-decimal table and the parallax's share.
//  2. The draws of a row depend on the seed and its number alone (see uncertainty/draws.h).
//
// Example: draw_tally t; int why = draw_row(row, name, rows, epoch, options, t, out, flush);
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "prep/catalogue.h"
#include "prep/prep.h"

namespace tavrim_prep {

struct draw_tally {
  std::uint64_t left_out[reason_count] = {}; // draws left out, by reason
  std::uint64_t draws_left_out = 0;
  std::uint64_t stars = 0;    // stars with some draws left out and some written
  std::uint64_t row_left = 0; // of the last row drawn: its draws left out
  int row_reason = -1;        // and the reason of the first of them
};

int draw_row(const catalogue_row &row, const std::string &name, std::uint64_t star, double epoch,
             const prep_options &options, draw_tally &tally, std::string &out,
             const std::function<void()> &flush, int &column);

void say_absent_correlations(const catalogue_row &row, const prep_options &options, std::FILE *err);

} // namespace tavrim_prep
