// catalogue.h - the rows of a star catalogue table: a CSV file with a header line, an ECSV file,
// a FITS table or a VOTable.
//
// open_catalogue: given a file name ("-": standard input) or a source of bytes and the names of
// the columns to take, opens the table (its format told by detect_format) and finds the columns.
// A file, a pipe and a gzip stream read alike.
// detect_format: the format of a table by its first uncompressed bytes, never by its name: FITS
// when they are the card "SIMPLE  ="; ECSV when they are "# %ECSV" (after a UTF-8 byte order
// mark, if any); a VOTable when the first byte after a byte order mark and XML white space is
// '<' (no CSV header begins so); else CSV. It only sniffs: nothing is consumed.
// catalogue_reader::next: fills a catalogue_row with the next row's values; false at the end.
// Both throw catalogue_error, whose message is in the "FILE:LINE: text" form, for a file that
// cannot be opened or read, that is not a table, or that lacks a column it needs.
//
// Notes:
//  1. CSV as RFC 4180 has it: comma-separated fields, a field in double quotes may hold commas,
//     line ends and doubled quotes (""), lines end in LF, CR LF or a lone CR (old Mac files). The
//     first line names the columns (a UTF-8 byte order mark before it is dropped). Names match
//     without regard to ASCII case in every format (CSV names after their quotes); a column that
//     the run takes may be matched by one name only. A field holds at most 1 MiB, a row 4 MiB and
//     65536 fields: beyond that the file is refused, naming the line (of a quote never closed: the
//     line where it opened).
//  2. A missing value: a CSV field that is empty or "null" (any case); in FITS a null (a NaN or an
//     infinity in a floating-point column, as CFITSIO reads them; TNULL in an integer column; an
//     empty string). A CSV number is decimal text as C's strtod reads it in the "C" locale, blanks
//     around it ignored; "nan" and "inf" are numbers (not finite), anything else is not a number.
//  3. The name: the text of the chosen name column, its prefix in front (source_id: "Gaia_DR3_").
//  4. Memory stays flat in the number of rows: CSV is read in blocks, FITS in groups of rows (a
//     FITS table that is not a regular uncompressed file is first copied to a temporary file).
//  5. Compression: see byte_source.h (gzip read, others refused).
//  6. ECSV (1.0): the "# " lines of its YAML header give the columns' names and datatypes and the
//     delimiter (a space, the default, or a comma); the rows follow as CSV with that delimiter
//     (a run of spaces is one delimiter; "" is an empty field). The names of the header's
//     datatype list must be those of the first line after it; a column taken must hold numbers
//     (int*, uint*, float*) or, for the name, a string or an integer; anything else in the
//     header that changes how rows read (another version, subtypes of a column taken) is refused.
//  7. VOTable: the first TABLE, its FIELDs, and its DATA as TABLEDATA, BINARY or BINARY2 (a
//     base64 STREAM in the file; a STREAM by reference, FITS data and other encodings are
//     refused). Datatypes double, float, long, int, short, unsignedByte for the numbers, char and
//     unicodeChar arrays or an integer for the name. Nulls: an empty TD, BINARY2's null flag, NaN,
//     an integer equal to its FIELD's VALUES null. Rows are named by number (FILE: row N). The
//     XML is read by expat as it streams (memory flat in the rows); entity declarations are
//     refused (no entity is ever expanded or fetched); a TD holds at most 1 MiB, a row 4 MiB.
//  8. A 32-bit float in a binary table (VOTable float, FITS E) is taken as the double nearest its
//     shortest decimal text, the number a text form of the same table holds.
//  9. The errors' and correlations' columns are read only when column_names::need asks for
//     them; a column that may be missing and is gives catalogue_row::present false.
//
// Example: auto r = open_catalogue("gaia.csv", column_names{}); catalogue_row row; r->next(row);
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "prep/byte_source.h"

namespace tavrim_prep {

enum class table_format { csv, ecsv, fits, votable };

// The numeric fields of a row, in this order: the values, the epoch, the errors and the
// correlations of the values (taken only when asked for, column_names::need).
enum field_id {
  f_ra,
  f_dec,
  f_parallax,
  f_pmra,
  f_pmdec,
  f_radial_velocity,
  f_epoch,
  f_parallax_error,
  f_pmra_error,
  f_pmdec_error,
  f_radial_velocity_error,
  f_parallax_pmra_corr,
  f_parallax_pmdec_corr,
  f_pmra_pmdec_corr,
  field_count
};

// Whether the reader takes a field's column: it must be there, it may be missing (the row then
// says that it is not, catalogue_row::present), or it is not looked for.
enum class column_need { required, optional, unused };

struct column_names {
  std::string field[field_count] = {"ra",
                                    "dec",
                                    "parallax",
                                    "pmra",
                                    "pmdec",
                                    "radial_velocity",
                                    "ref_epoch",
                                    "parallax_error",
                                    "pmra_error",
                                    "pmdec_error",
                                    "radial_velocity_error",
                                    "parallax_pmra_corr",
                                    "parallax_pmdec_corr",
                                    "pmra_pmdec_corr"};
  // The epoch is optional (required when epoch_required); the errors and correlations unused.
  column_need need[field_count] = {
      column_need::required, column_need::required, column_need::required, column_need::required,
      column_need::required, column_need::required, column_need::optional, column_need::unused,
      column_need::unused,   column_need::unused,   column_need::unused,   column_need::unused,
      column_need::unused,   column_need::unused};
  bool epoch_required = false; // the epoch column was named by the user: it must exist
  std::string name;            // empty: designation if present, else source_id
  std::string name_prefix;     // put before the name's text
  bool name_prefix_set = false;
};

// The command-line option that names each field's column.
extern const char *const column_options[field_count];

enum class value_state { ok, missing, not_number };

struct catalogue_row {
  std::uint64_t line = 0; // CSV: the line on which the row starts; FITS, VOTable: the row number
  value_state state[field_count] = {};
  double value[field_count] = {};
  bool has_epoch = false; // the table has the epoch column (else state/value[f_epoch] unused)
  bool present[field_count] = {}; // the table has the field's column (else its state: missing)
  std::string name;               // with its prefix
  bool name_missing = false;
  std::size_t fields = 0;        // CSV: fields in the row; VOTable: TDs (BINARY: the FIELDs)
  std::size_t header_fields = 0; // CSV: fields in the header line; VOTable: FIELDs; FITS: = fields
  // From next_unparsed: the fields whose text is not yet read into state and value (bit i for
  // field i), their text in text at text_at[i], text_size[i] bytes; parse_fields reads them.
  unsigned pending = 0;
  std::string text;
  std::uint32_t text_at[field_count] = {}, text_size[field_count] = {};
};

struct catalogue_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bytes of a text table that begin where a row begins and end where a row ends (or where the
// table ends), for another thread to read its rows from (text_rows).
struct text_block {
  std::vector<char> bytes; // its size is the room; size the bytes held
  std::size_t size = 0;
  std::uint64_t line = 0; // the line of its first byte
};

// The rows of text blocks, read as the table's own reader reads them (the same rows, values,
// lines and errors), so that a block's rows may be read on any thread.
class text_rows {
public:
  virtual ~text_rows() = default;
  // The block's rows from its first; the block must stay as it is until the last is read.
  virtual void start(const text_block &block) = 0;
  // The next row of the block, its numbers read; false after the last. Throws catalogue_error
  // for a row that the reader refuses.
  virtual bool next(catalogue_row &row) = 0;
};

class catalogue_reader {
public:
  virtual ~catalogue_reader() = default;
  virtual bool next(catalogue_row &row) = 0;
  // As next, but the numbers' text may be left in the row for parse_fields, so that another
  // thread can read them.
  virtual bool next_unparsed(catalogue_row &row) { return next(row); }
  virtual bool is_fits() const = 0;
  // Whether rows are named by their number (FILE: row N) rather than by a line (FILE:LINE).
  virtual bool rows_by_number() const { return is_fits(); }
  // A text table's reader may hand out its rows as text blocks, read with a text_rows of its own
  // (text_reader; nullptr: it cannot). next_text_block reads on into block and gives it the
  // bytes of whole rows, at most the block's room unless a row ends only later (then its room
  // grows, up to limit bytes), and about `rows` rows at most (as many LFs and as many CRs):
  // true; false when no block follows: the rows that are left, if any, come from next_unparsed
  // (a row longer than limit, and those after it). A read error comes after the rows before it,
  // in the blocks that hold them: the error (catalogue_error, std::bad_alloc) is thrown by the
  // call after them.
  virtual std::unique_ptr<text_rows> text_reader() const { return nullptr; }
  virtual bool next_text_block(text_block &block, std::size_t limit, std::size_t rows) {
    (void)limit;
    (void)rows;
    block.size = 0;
    return false;
  }
};

table_format detect_format(byte_source &bytes);

std::unique_ptr<catalogue_reader> open_catalogue(const std::string &path,
                                                 const column_names &columns);
std::unique_ptr<catalogue_reader> open_catalogue(std::unique_ptr<byte_source> bytes,
                                                 const column_names &columns);

// The pending fields of a row from next_unparsed into its state and value.
void parse_fields(catalogue_row &row);

// One CSV field's text -> its value; exposed for the tests.
value_state parse_number(const char *begin, const char *end, double &value);

} // namespace tavrim_prep
