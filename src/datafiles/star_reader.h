// star_reader.h - the star record file: records and numbers scanned from the input stream.
//
// A record is seven fields separated by white space (0x09 to 0x0D and 0x20; line ends are white
// space like any other): name, alpha [h], delta [deg], par [arcsec], miua, miud [arcsec/yr],
// vel [km/s]. The name is any run of other bytes. A number is [+|-] then either INF or NAN
// (capitals, only directly after a sign) or digits with at most one point, then optionally e|E,
// [+|-], digits. Numbers may abut where their text shows the boundary (12.5-3.0 is two).
//
// scan_number: given the stream positioned at a number's first character, returns a
// decimal_record, or nothing when no number can be formed; the character that ended or broke the
// number is pushed back (the characters of a failed attempt stay consumed).
// read_star_record: given the input stream and the record to fill, reads the next record's
// fields left to right, storing each as soon as it is read; fields not reached keep their value.
// Returns a read_outcome: how many fields were stored (0 to 7), or end_of_input when the data
// ended before a name; why it stopped short; the line of the record.
//
// Notes:
//  1. The input stream's eof() becomes set exactly when the data ends during the call: a
//     complete record ends by skipping the white space after its seventh number, so a file of N
//     complete records sets it during the N-th call, whatever white space or Ctrl-Z follows.
//  2. At most one character beyond the field is taken, and it is pushed back; every call takes at
//     least one character, so reading always reaches the end of the data (barring a read error).
//  3. A name longer than name_capacity is taken whole from the stream, its first name_capacity
//     bytes stored, and name_cut is set.
//  4. No allocation. A number beyond the extended range (2e4932) raises the overflow that the run
//     traps (decimal.h).
//  5. A zero byte (0x00) is an ordinary byte that is not white space: in a name it is stored like
//     any other (name_length counts it); it ends a number, and where a field should begin it is
//     no number, so the call stops with not_a_number and the zero byte is the first character of
//     the next call (which takes it into a name). Zero bytes never end the data or a call's
//     progress: "S 1 2\0 3 4 5 6" reads S with alpha 1 and delta 2, then a star named "\0"
//     whose alpha is 3.
//  6. One scanner of the number syntax reads every number, on the characters that the stream
//     holds and on across a block end; the common field ([+|-], up to 8 digits, a point, up to 8
//     digits, in one 16-byte window) is taken from the window's byte classes instead, with the
//     same record as the scanner would give (the reader's fuzz target holds the two together).
//
// Example: star_record s; read_outcome r = read_star_record(f, s); if (r.fields == 7) ...
#pragma once

#include <cstdint>
#include <optional>

#include "datafiles/decimal.h"
#include "datafiles/text_stream.h"
#include "kinematics/star.h"

namespace tavrim {

inline constexpr int end_of_input = -1;
inline constexpr int record_fields = 7;

struct read_outcome {
  int fields = 0;              // fields stored, 0 to 7, or end_of_input
  bool not_a_number = false;   // fields < 7 because the next field is not a number (else: the end)
  bool name_cut = false;       // the name was longer than name_capacity
  std::uint64_t line = 0;      // the line on which the name stands
  std::uint64_t stop_line = 0; // the line where reading stopped short (the failed field's line)
};

inline bool is_white(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }

std::optional<decimal_record> scan_number(input_stream &f);

read_outcome read_star_record(input_stream &f, star_record &s);

// The field names, from 1 (the name) to 7 (vel), for messages.
const char *field_name(int field);

} // namespace tavrim
