// number_text.h - a double from its decimal text and the shortest text of a double, exactly as
// the standard library's <charconv> gives them, by faster routes for the numbers of a catalogue.
//
// read_double: the double of the text [first, last), as std::from_chars(first, last, value)
// gives it (chars_format::general): the same value, the same end pointer and the same error,
// the value left as from_chars leaves it on a failure.
// write_shortest: the shortest text that reads back as x, byte for byte what
// std::to_chars(first, first + shortest_room, x) writes; returns the end of the text. The bytes
// after the text, up to first + shortest_room, may be overwritten.
// write_spaced: a space, then write_shortest's text, for each of x[0] ... x[count - 1] in turn
// (the same bytes, faster than one number at a time); room for count (shortest_room + 1) bytes.
// Given: [first, last) any bytes; for write_shortest, room for shortest_room bytes at first.
// Returns: read_double a std::from_chars_result; write_shortest and write_spaced a pointer one
// past the (last) text.
// Notes:
// 1. read_double takes a plain decimal, [-]digits[.digits][e[+-]digits] filling the whole text
//    with at most 19 significant digits whose value is at most 2^53 and a power of ten from
//    10^-22 to 10^22, by one correctly rounded product or quotient of exact doubles (Clinger's
//    fast path); a catalogue's [-]digits[.digits] of at most 8 digits a side is read 8 bytes
//    at a time. Every other text (a longer decimal, a partial match, inf, nan, a hexadecimal
//    form, a range error, an exponent of more than five digits) goes to std::from_chars
//    itself. No byte outside [first, last) is read.
// 2. write_shortest finds the digits by Giulietti's Schubfach method: the shortest decimal in
//    the interval of the reals that round to x, the nearest to x among the shortest, ties to
//    even, with each scaled bound computed exactly enough to decide (a product that cannot tell
//    goes to std::to_chars). It chooses fixed or scientific notation as std::to_chars does (the
//    shorter, fixed on a tie: "1e+22", "0.001", "1e-05", "123456789012345680"); a fixed
//    integer whose shortest digits padded with zeros are not x's value, zeros and non-finite
//    numbers go to std::to_chars.
// 3. Neither allocates (beyond a table of powers of ten built once, on first use, by exact
//    integer arithmetic) nor depends on the locale; both are safe from any thread.
// 4. The routes assume round-to-nearest double arithmetic without excess precision; where the
//    compiler evaluates wider (FLT_EVAL_METHOD != 0) read_double always calls std::from_chars.
// Example: char t[shortest_room]; write_shortest(t, 0.1) - t == 3 ("0.1").
#pragma once

#include <charconv>
#include <cstddef>

namespace tavrim_prep {

// Room that write_shortest may use; its texts take at most 24 bytes ("-2.2250738585072014e-308").
constexpr std::size_t shortest_room = 32;

std::from_chars_result read_double(const char *first, const char *last, double &value);
char *write_shortest(char *first, double x);
char *write_spaced(char *first, const double *x, std::size_t count);

} // namespace tavrim_prep
