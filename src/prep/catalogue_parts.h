// catalogue_parts.h - the pieces of the catalogue reader that its files share; not for callers.
//
// make_csv_reader: the reader of a CSV table (an ECSV one when its first line is "# %ECSV ...")
// from a source of its bytes.
// make_fits_reader: the reader of a FITS table held in fd, a seekable regular file of the table's
// uncompressed bytes, which it takes over; path names the file in messages.
// make_votable_reader: the reader of a VOTable (XML) from a source of its bytes.
// is_null_text: whether [b, e) is "null" in any case. with_line: "PATH:LINE: text".
// equal_names: whether two column names are the same without regard to ASCII case.
// choose_columns: the columns a run takes among a table's names (the numeric fields, the name
// column and its prefix), matched without regard to case; where begins each message ("PATH:1"
// or "PATH"), table says where the names are ("the header", "the table"). Throws
// catalogue_error for a column that is missing or that two names match (naming both).
// float_as_text: the double nearest to the shortest decimal text of a 32-bit float: the value
// that the same table's text holds, so that binary and text forms give the same records.
// Bounds on what one row may hold, for every route that reads rows of text or of variable size.
// Catalogue rows are a few KB (a whole Gaia source row of 152 columns under 3 KB), the longest
// name taken is 255 bytes; within these bounds a row holds at most a few MB, so that a file that
// is no table ends with a message, not with all of it in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "prep/byte_source.h"
#include "prep/catalogue.h"

namespace tavrim_prep::detail {

constexpr std::size_t field_limit = std::size_t{1} << 20; // bytes of one field
constexpr std::size_t row_limit = std::size_t{4} << 20;   // bytes of all a row's fields
constexpr std::size_t fields_limit = 65536;               // fields of one row

bool is_null_text(const char *b, const char *e);
std::string with_line(const std::string &path, std::uint64_t line, const std::string &text);
bool equal_names(const std::string &a, const std::string &b);
double float_as_text(float x);

struct column_choice {
  long field[field_count] = {}; // the index of each field's column, -1 when not there
  long name = -1;               // the index of the name column
  std::string prefix;           // put before each name
};
column_choice choose_columns(const std::vector<std::string> &names, const column_names &columns,
                             const std::string &where, const char *table);

std::unique_ptr<catalogue_reader> make_csv_reader(std::unique_ptr<byte_source> bytes,
                                                  const std::string &path,
                                                  const column_names &columns);
std::unique_ptr<catalogue_reader> make_fits_reader(int fd, const std::string &path,
                                                   const column_names &columns);
std::unique_ptr<catalogue_reader> make_votable_reader(std::unique_ptr<byte_source> bytes,
                                                      const std::string &path,
                                                      const column_names &columns);

} // namespace tavrim_prep::detail
