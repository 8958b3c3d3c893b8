// catalogue.h - the rows of a star catalogue table: a CSV file with a header line or a FITS table.
//
// open_catalogue: given a file name ("-": standard input) or a source of bytes and the names of
// the columns to take, opens the table (FITS when its uncompressed bytes start with the card
// "SIMPLE  =", else CSV) and finds the columns. A file, a pipe and a gzip stream read alike.
// catalogue_reader::next: fills a catalogue_row with the next row's values; false at the end.
// Both throw catalogue_error, whose message is in the "FILE:LINE: text" form, for a file that
// cannot be opened or read, that is not a table, or that lacks a column it needs.
//
// Notes:
//  1. CSV as RFC 4180 has it: comma-separated fields, a field in double quotes may hold commas,
//     line ends and doubled quotes (""), lines end in LF, CR LF or a lone CR (old Mac files). The
//     first line names the columns (a UTF-8 byte order mark before it is dropped); names are
//     matched exactly (after their quotes), FITS names without regard to case. A column that the
//     run takes may be there only once. A field holds at most 1 MiB, a row 4 MiB and 65536
//     fields: beyond that the file is refused, naming the line (of a quote never closed: the
//     line where it opened).
//  2. A missing value: a CSV field that is empty or "null" (any case); in FITS a null (a NaN or an
//     infinity in a floating-point column, as CFITSIO reads them; TNULL in an integer column; an
//     empty string). A CSV number is decimal text as C's strtod reads it in the "C" locale, blanks
//     around it ignored; "nan" and "inf" are numbers (not finite), anything else is not a number.
//  3. The name: the text of the chosen name column, its prefix in front (source_id: "Gaia_DR3_").
//  4. Memory stays flat in the number of rows: CSV is read in blocks, FITS in groups of rows (a
//     FITS table that is not a regular uncompressed file is first copied to a temporary file).
//  5. Compression: see byte_source.h (gzip read, others refused).
//
// Example: auto r = open_catalogue("gaia.csv", column_names{}); catalogue_row row; r->next(row);
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "prep/byte_source.h"

namespace tavrim_prep {

// The numeric fields of a row, in this order.
enum field_id { f_ra, f_dec, f_parallax, f_pmra, f_pmdec, f_radial_velocity, f_epoch, field_count };

struct column_names {
  std::string field[field_count] = {
      "ra", "dec", "parallax", "pmra", "pmdec", "radial_velocity", "ref_epoch"};
  bool epoch_required = false; // the epoch column was named by the user: it must exist
  std::string name;            // empty: designation if present, else source_id
  std::string name_prefix;     // put before the name's text
  bool name_prefix_set = false;
};

enum class value_state { ok, missing, not_number };

struct catalogue_row {
  std::uint64_t line = 0; // CSV: the line on which the row starts; FITS: the row number
  value_state state[field_count] = {};
  double value[field_count] = {};
  bool has_epoch = false; // the table has the epoch column (else state/value[f_epoch] unused)
  std::string name;       // with its prefix
  bool name_missing = false;
  std::size_t fields = 0;        // CSV: fields in the row
  std::size_t header_fields = 0; // CSV: fields in the header line; FITS: equal to fields
  // From next_unparsed: the fields whose text is not yet read into state and value (bit i for
  // field i), their text in text at text_at[i], text_size[i] bytes; parse_fields reads them.
  unsigned pending = 0;
  std::string text;
  std::uint32_t text_at[field_count] = {}, text_size[field_count] = {};
};

struct catalogue_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class catalogue_reader {
public:
  virtual ~catalogue_reader() = default;
  virtual bool next(catalogue_row &row) = 0;
  // As next, but the numbers' text may be left in the row for parse_fields, so that another
  // thread can read them.
  virtual bool next_unparsed(catalogue_row &row) { return next(row); }
  virtual bool is_fits() const = 0;
};

std::unique_ptr<catalogue_reader> open_catalogue(const std::string &path,
                                                 const column_names &columns);
std::unique_ptr<catalogue_reader> open_catalogue(std::unique_ptr<byte_source> bytes,
                                                 const column_names &columns);

// The pending fields of a row from next_unparsed into its state and value.
void parse_fields(catalogue_row &row);

// One CSV field's text -> its value; exposed for the tests.
value_state parse_number(const char *begin, const char *end, double &value);

} // namespace tavrim_prep
