// fits_header.h - the headers of a FITS file checked from its bytes, before the FITS library
// reads them, and the layout of its first table.
//
// check_fits_table: given a descriptor of a regular file holding FITS bytes (read with pread; its
// offset is left alone) and the name of the file for messages, reads the header of each HDU in
// turn up to and including the first table (XTENSION 'BINTABLE' or 'TABLE'), checks every card
// and the sizes, and returns the table's place, its rows and its columns.
// Throws catalogue_error: "PATH: HDU n, card m (KEYWORD): what is wrong", "PATH: HDU n: ...",
// "PATH: no table in the file (...)".
//
// Notes:
//  1. A header is 80-byte cards in 2880-byte blocks, up to the END card. A card is ASCII text
//     (0x20 to 0x7E); its keyword, bytes 1 to 8, is A-Z, 0-9, '-' and '_' from the left, blanks
//     after it. "= " in bytes 9 and 10 makes it a keyword with a value: a string in quotes (a
//     quote inside doubled), T or F, an integer, a real (exponent E, e or D), a complex
//     "(re, im)", or nothing; then blanks and, after '/', a comment. COMMENT, HISTORY and blank
//     keywords are text; CONTINUE holds a string; HIERARCH holds words, '=' and a value. Any
//     other card with an '=' away from column 9 is refused: the library would read a value there.
//  2. The keywords that the library interprets must have the type that they are given in the
//     standard: text in quotes for XTENSION, EXTNAME and the column's TTYPEn, TFORMn, TUNITn,
//     TDISPn, TDIMn (a bare number there would reach a fixed-size copy); integers in range for
//     the sizes; finite reals for the scales. The mandatory keywords stand in their order.
//     Such a keyword without "= " (the library reads it as an empty value, a scale of 0), a
//     column keyword given twice, or with a column number written with a leading zero or above
//     TFIELDS, is refused.
//  3. Every HDU's data up to the table, and the table's rows and heap padded to whole blocks,
//     lie within the file: a file cut short is refused before a row is read.
//  4. Only what leads to the table is read; HDUs after it are not looked at. A tile-compressed
//     image (a BINTABLE with ZIMAGE = T) and extensions of other types before the table are
//     refused: their keywords would reach other parts of the library.
//
// Example: fits_table t = check_fits_table(fd, "gaia.fits"); // t.hdu, t.rows, t.columns
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "prep/catalogue.h"

namespace tavrim_prep::detail {

struct fits_column {
  int number = 0;           // 1 for the first column
  std::string name;         // TTYPEn without trailing blanks; empty when there is none
  std::string form;         // TFORMn as written, without trailing blanks
  char code = 0;            // the type letter (binary: L X B I J K A E D C M P Q; ASCII: A I F E D)
  char element = 0;         // P and Q: the letter of the array's elements
  std::uint64_t repeat = 1; // binary tables: the elements in a row; ASCII tables: 1
  std::uint64_t width = 0;  // the bytes that it takes in a row
  std::uint64_t start = 0;  // the first of them, from 0
  double scale = 1, zero = 0; // TSCALn, TZEROn
  bool has_null = false;      // TNULLn given (binary tables: its integer in null)
  long long null = 0;
};

struct fits_table {
  int hdu = 0; // 1 for the primary HDU
  bool ascii = false;
  std::uint64_t row_bytes = 0, rows = 0, heap_bytes = 0;
  std::uint64_t data_start = 0; // the offset of the first row in the file
  std::vector<fits_column> columns;
};

fits_table check_fits_table(int fd, const std::string &path);

// How the FITS reader hands the checked file to the library: by the name /proc/self/fd/N where
// that names the very file, else through a read-only mapping of it (automatic); or one of the two
// alone, for the tests.
enum class fits_route { automatic, descriptor_name, mapping };

std::unique_ptr<catalogue_reader>
make_fits_reader_by(int fd, const std::string &path, const column_names &columns, fits_route route);

} // namespace tavrim_prep::detail
