// prep.h - a catalogue table to star records: the options and the run of tavrim-prep.
//
// parse_arguments: given the command line, fills prep_options; returns false with a message for
// a usage error (help set for --help).
// run_prep: reads the catalogue (options.path, "-" standard input; or the bytes given), writes
// one star record a usable row to out and the report of rows left out to err; returns the exit
// status: 0 every row written (a table without rows says so on err), 1 some left out, 2 a
// usage, file, write or memory error (the records before it are written).
// format_record: one star record, "NAME RA DEC PARALLAX PMRA PMDEC RV\n", into a string.
// prepare_row: one row's whole work (checks, conversion, record text; with draws its records
// and its draws left out), as every thread does it.
// safe_name: a name with every control byte, space and DEL (0x00 to 0x20, 0x7F) replaced by
// '_': among them those that the record file takes for white space (0x09 to 0x0D, 0x20) or for
// the end of its data (0x1A).
//
// Notes:
//  1. Each number is written as the shortest decimal that reads back as the same double: at most
//     17 significant digits, all of which the record file's conversion takes (it keeps 18), so
//     that conversion to a float is the only rounding after the double arithmetic.
//  2. A row is left out, and counted by reason, for: a field count other than the header's, a
//     missing value, a value that is not a number or not finite, a parallax (less the
//     options' parallax_offset_mas) that is zero or negative (unless keep_nonpositive_parallax)
//     or over parallax_limit_mas, a declination
//     beyond +-90 degrees, a name longer than name_limit (255) bytes, a space motion that ERFA
//     cannot propagate, a converted value that is not finite or beyond FLT_MAX (the record file
//     holds 32-bit floats); with draws (options.draws, prep_draws.h) also for the errors and
//     correlations, and when no draw could be written. The first row of each reason is named
//     with its line.
//  3. Memory stays flat in the number of rows.
//  4. With options.threads > 1, the calling thread reads the rows in blocks (block_rows, default
//     2048, with draws 2048 divided by options.draws, at least 1) and writes them; that many
//     workers turn each block's rows into records with prepare_row, at most two blocks a worker
//     in flight. A CSV or ECSV table without draws goes in blocks of its bytes instead
//     (block_bytes, default 256 KiB, cut where a row ends, at most block_rows or by default
//     8192 rows; grown up to 64 times for a longer row, beyond which the calling thread reads
//     the rows): the calling thread only finds where rows end and counts the lines, the
//     workers read the rows' fields. Records, counts and report
//     lines go to out and err in input order, with the same calls as on one thread, and a read or
//     write error stops the run at the same row: the bytes written and the status are those of one
//     thread. Memory that runs out stops the run at the row it ran out on, with one thread's
//     message (the whole records of that row's draws drawn before it are written). The draws of a
//     row hang on the seed and its number among the table's rows alone, never on a thread. A worker
//     that cannot be started leaves the work to those that could, or to the calling thread alone.
//     On one thread a row's draws go out as they are made (memory flat in the draws); a block holds
//     its rows' records whole, so that a run of more than threaded_draws_limit draws a row is one
//     thread's.
//
// Example: prep_options o; parse_arguments(argc, argv, o, message); return run_prep(o, stdout,
// stderr);
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "kinematics/star.h"
#include "prep/byte_source.h"
#include "prep/catalogue.h"
#include "prep/fk4.h"

namespace tavrim_prep {

// The longest name the record file takes: the one that tavrim reads whole.
inline constexpr std::size_t name_limit = tavrim::name_capacity;
// The largest parallax taken, mas: 0.1 pc (20,600 AU), 13 times Proxima Centauri's 768 mas; an
// object that near is one of the Sun's own comets, not a star. Up to it, the propagation from
// the catalogue's epoch to B1950 stays meaningful for a star's speeds (at 100 km/s the distance
// changes by under 7 % in the 66 years from 2016); from about 1e7 mas (20 AU) a few km/s carry a
// star through the Sun to its antipode, and from about 1e161 mas ERFA's products overflow. The
// record's parallax is the star's at B1950, so it may lie beyond this bound (a star at the bound
// coming toward the Sun at 1000 km/s is at 30.7" by then).
inline constexpr double parallax_limit_mas = 10000.0;
// The most draws a row: a million already give percentiles to a thousandth of a sigma, and
// tavrim-summary holds one star's draws at a time (32 bytes a draw).
inline constexpr std::uint32_t max_draws = 1000000;

// Why a row is left out, in the order the checks are made; reason_text says each as the report
// does.
enum left_out_reason : int {
  r_field_count,
  r_missing,
  r_not_number,
  r_not_finite,
  r_parallax,
  r_parallax_limit,
  r_declination,
  r_right_ascension,
  r_name_length,
  r_motion,
  r_result_not_finite,
  r_result_range,
  r_error,       // with draws: an error that is zero, negative (or not finite: r_not_finite)
  r_correlation, // with draws: a correlation beyond [-1, 1]
  r_covariance,  // with draws: a covariance that is not positive definite
  r_no_draws,    // with draws: every draw left out (each counted by its own reason)
  reason_count
};
extern const char *const reason_text[reason_count];

// The checks of a row's numbers before the conversion (given by field_id; the epoch only when
// has_epoch): r_not_finite, r_parallax, r_parallax_limit, r_declination or r_right_ascension,
// with the field at fault in column; -1 when the numbers pass.
int value_fault(const double value[field_count], bool has_epoch, bool keep_nonpositive_parallax,
                int &column);
// The conversion of numbers that passed value_fault, at the given epoch, into s, and its checks:
// r_motion, r_result_not_finite or r_result_range; -1 when s is a record.
int convert_star(const double value[field_count], double epoch, fk4_star &s);

struct prep_options {
  column_names columns;
  double epoch = 2016.0; // Julian year of the positions when the table has no epoch column
  bool keep_nonpositive_parallax = false;
  // The parallax zero point, mas: the parallax used is the catalogue's minus it (Gaia DR3's
  // -0.017 adds 0.017 mas); the checks of the parallax see the corrected value.
  double parallax_offset_mas = 0;
  std::uint32_t draws = 0; // records drawn a row from its errors (0: the row's own values)
  std::uint64_t seed = 0;  // of the draws
  bool help = false;
  std::string path;
  int threads = 1;             // --threads: 1 converts on the reading thread
  std::size_t block_rows = 0;  // rows a block of the threaded run; 0 its default
  std::size_t block_bytes = 0; // bytes a block of a text table's threaded run; 0 its default
};

// The most draws a row that a threaded run takes: a block's records (more run on one thread).
inline constexpr std::uint32_t threaded_draws_limit = 2048;

// The most threads that --threads takes.
inline constexpr int max_threads = 256;
// --threads' value: a count from 1 to max_threads, or 0 or "auto" for the cores that the
// process may run on; -1 for anything else.
int thread_count(const char *text);

// What becomes of one row: left out for why (a left_out_reason, with the field at fault in
// column or -1), or, why < 0, its records. With draws, also the row's draws left out: how many,
// the reason of the first, and how many for each reason.
struct row_outcome {
  int why = -1;
  int column = -1;
  std::uint32_t draws_left = 0;
  int draw_reason = -1;
  std::uint32_t draws_left_by[reason_count] = {};
};
// One row's whole work, the same on every thread: the parallax offset applied to the row's
// value, its checks, its conversion and its record's text (with draws, its records), appended
// to out (nothing appended for a row left out; flush is called whenever out holds 64 KiB
// between two draws). number: the row's number among the table's rows, from 1 (the draws'
// star); fits: the row is a FITS table's (no field count to check).
row_outcome prepare_row(catalogue_row &row, std::uint64_t number, bool fits,
                        const prep_options &options, std::string &out,
                        const std::function<void()> &flush);

bool parse_arguments(int argc, const char *const *argv, prep_options &options,
                     std::string &message);
extern const char usage_text[];

int run_prep(const prep_options &options, std::FILE *out, std::FILE *err,
             std::unique_ptr<byte_source> bytes = nullptr);

std::string safe_name(const std::string &name);
void format_record(const std::string &name, const fk4_star &star, std::string &out);
// One number as the record gets it (note 1), appended to out.
void append_number(double x, std::string &out);

} // namespace tavrim_prep
