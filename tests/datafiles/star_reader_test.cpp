// The star record file as the reader sees it: numbers scanned one at a time (what is consumed,
// what is pushed back), and whole records read call after call the way the run's loop does it,
// with the end-of-file indication, the outcome of each call and every field's bits.
//
// Float patterns are the nearest float to each decimal (none of them lies near a midpoint, so
// the extended step cannot move it): 0.1 = 0x3dcccccd, 0.02 = 0x3ca3d70a, 0.03 = 0x3cf5c28f,
// 0.04 = 0x3d23d70a, 0.2 = 0x3e4ccccd, 0.3 = 0x3e99999a, 0.8 = 0x3f4ccccd, 1.2 = 0x3f99999a;
// the others are exact.

#include "datafiles/star_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/bits.h"
#include "support/row_name.h"
#include "support/string_source.h"

namespace {

using tavrim::decimal_record;
using tavrim::end_of_input;
using tavrim::input_stream;
using tavrim::read_outcome;
using tavrim::star_record;
using tavrim_test::bits_of;
using tavrim_test::float_from_bits;
using tavrim_test::layout;
using tavrim_test::string_source;
using tavrim_test::whole;

using tavrim_test::ctrl_z;
using tavrim_test::drain;
using tavrim_test::layouts;

// Float patterns used in the tables.
constexpr std::uint32_t f0 = 0x00000000, fm0 = 0x80000000, f1 = 0x3f800000, f2 = 0x40000000,
                        f3 = 0x40400000, f4 = 0x40800000, f5 = 0x40a00000, f6 = 0x40c00000,
                        f7 = 0x40e00000, f8 = 0x41000000, f_half = 0x3f000000, f2_5 = 0x40200000,
                        f12_5 = 0x41480000, f1000 = 0x447a0000, f_inf = 0x7f800000,
                        f_minf = 0xff800000;

// ---- Scanning one number ----------------------------------------------------------------------

struct scan_case {
  const char *name;
  std::string text;
  std::optional<std::uint32_t> bits; // nothing: no number can be formed
  std::string rest;                  // what the stream still delivers afterwards
};
void PrintTo(const scan_case &c, std::ostream *os) { *os << c.name; }

const scan_case scan_cases[] = {
    {"plus_five", "+5 ", f5, " "},
    {"five_point", "5.", f5, ""},
    {"point_five", ".5x", f_half, "x"},
    {"five", "5;", f5, ";"},
    {"white_space_before_is_skipped", " \t\n\v\f5 ", f5, " "},
    {"one_e3", "1e3\n", f1000, "\n"},
    {"one_E_plus_3", "1E+3", f1000, ""},
    {"hundred_e1", "100e1,", f1000, ","},
    // No digit after e: the exponent is 0, e and its sign are consumed.
    {"exponent_without_digits", "2.5e ", f2_5, " "},
    {"exponent_sign_without_digits", "2.5e+x", f2_5, "x"},
    {"exponent_minus_at_the_end", "2.5E-", f2_5, ""},
    // 5e5 = 500000 = 0x48f42400; a second e cannot continue the number.
    {"second_exponent", "5e5e5", 0x48f42400, "e5"},
    {"abutting_numbers", "12.5-3.0", f12_5, "-3.0"},
    {"second_point", "1.2.3", 0x3f99999a, ".3"},
    {"minus_zero", "-0", fm0, ""},
    {"leading_zeros", "007", f7, ""},
    {"hex_prefix", "0x1A", f0, "x1A"},
    {"no_decimal_comma", "1,5", f1, ",5"},
    {"no_digit_grouping", "1 000", f1, " 000"},
    // A carriage return is dropped before the scanner sees it: the digits join.
    {"cr_inside_a_number", "1\r2.5", f12_5, ""},
    // The exponent is accumulated with saturation: no wrap-around of a long exponent.
    {"huge_exponent", "1e99999999999", f_inf, ""},
    {"tiny_exponent", "1e-99999999999", f0, ""},
    {"one_e4933", "1e4933", f_inf, ""},
    {"one_e_minus4933", "1e-4933", f0, ""},
    {"zero_with_huge_exponent", "0.000e99999999", f0, ""},
    // ---- The words, in capitals directly after a sign
    {"plus_inf", "+INF", f_inf, ""},
    {"minus_inf", "-INF,", f_minf, ","},
    {"inf_takes_three_letters", "+INFINITY", f_inf, "INITY"},
    {"minus_nan", "-NAN", 0xffc00000, ""},
    {"plus_nan", "+NAN ", 0x7fc00000, " "},
    // ---- No number: the failing character is pushed back, what came before stays consumed
    {"inf_without_sign", "INF", std::nullopt, "INF"},
    {"inf_in_lower_case", "+inf", std::nullopt, "inf"},
    {"inf_mixed_case", "+Inf", std::nullopt, "nf"},
    {"inf_broken_at_f", "-INX", std::nullopt, "X"},
    {"nan_broken_at_n", "+NA.", std::nullopt, "."},
    {"sign_then_n_then_end", "+N", std::nullopt, ""},
    {"sign_alone", "+ 5", std::nullopt, " 5"},
    {"sign_at_the_end", "-", std::nullopt, ""},
    {"two_signs", "+-5", std::nullopt, "-5"},
    {"sign_and_point", "-.x", std::nullopt, "x"},
    {"point_alone", ". ", std::nullopt, " "},
    {"letter", "x1", std::nullopt, "x1"},
    {"exponent_first", "e5", std::nullopt, "e5"},
    {"white_space_then_end", "  \r\n", std::nullopt, ""},
    {"ctrl_z_first", ctrl_z + "5", std::nullopt, ""},
};

class Scan : public ::testing::TestWithParam<scan_case> {};

TEST_P(Scan, FormsTheNumberAndPushesBackTheNextCharacter) {
  const scan_case &c = GetParam();
  for (const layout &l : layouts) {
    SCOPED_TRACE(l.name);
    string_source src{c.text, l.chunk};
    input_stream f(&string_source::read, &src, l.block);
    const std::optional<decimal_record> r = tavrim::scan_number(f);
    ASSERT_EQ(r.has_value(), c.bits.has_value());
    if (r) {
      const float x = tavrim::decimal_to_float(*r);
      EXPECT_EQ(bits_of(x), *c.bits) << std::hex << "got 0x" << bits_of(x);
    }
    EXPECT_EQ(drain(f), c.rest);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Scan, ::testing::ValuesIn(scan_cases), tavrim_test::row_name);

// The plain record that the scanner hands on: digits counted from the first nonzero one, the
// first 18 kept, the point shift and the exponent.
struct scan_record_case {
  const char *name;
  std::string text;
  bool negative;
  std::uint64_t significand;
  std::int64_t digits;
  std::int64_t point_shift;
  std::int32_t exponent;
};
void PrintTo(const scan_record_case &c, std::ostream *os) { *os << c.name; }

const scan_record_case scan_record_cases[] = {
    {"point_first", "0.5", false, 5, 1, 0, 0},
    // Zeros before the point are skipped; the zero after the point counts as a shift of -1;
    // the trailing zero is a significant digit.
    {"zeros_around_the_point", "-00.050", true, 50, 2, -1, 0},
    {"trailing_zero_after_the_point", "120.0", false, 1200, 4, 3, 0},
    // 22 digits, no point: 18 kept, all 22 before the point.
    {"more_than_18_digits", "1234567890123456789012", false, 123456789012345678, 22, 22, 0},
    // 21 zeros after the point, then 19 significant digits.
    {"many_zeros_after_the_point", "0.0000000000000000000001234567890123456789", false,
     123456789012345678, 19, -21, 0},
    {"digits_on_both_sides", "123.4567890123456789e-5", false, 123456789012345678, 19, 3, -5},
    {"exponent_with_leading_zeros", "1e00012", false, 1, 1, 1, 12},
    {"exponent_plus_zero", "5E+0", false, 5, 1, 1, 0},
    {"exponent_saturated", "1e99999999999", false, 1, 1, 1, 99999},
    {"negative_exponent_saturated", "1e-99999999999", false, 1, 1, 1, -99999},
};

class ScanRecord : public ::testing::TestWithParam<scan_record_case> {};

TEST_P(ScanRecord, CountsTheDigits) {
  const scan_record_case &c = GetParam();
  string_source src{c.text};
  input_stream f(&string_source::read, &src, 8);
  const std::optional<decimal_record> r = tavrim::scan_number(f);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->form, decimal_record::kind::finite);
  EXPECT_EQ(r->negative, c.negative);
  EXPECT_EQ(r->significand, c.significand);
  EXPECT_EQ(r->digits, c.digits);
  EXPECT_EQ(r->point_shift, c.point_shift);
  EXPECT_EQ(r->exponent, c.exponent);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanRecord, ::testing::ValuesIn(scan_record_cases),
                         tavrim_test::row_name);

// ---- Reading records as the run's loop does --------------------------------------------------

// The fields of a record: the name and the six numbers as bit patterns.
struct record_fields {
  std::string name;
  std::array<std::uint32_t, 6> numbers;
  bool operator==(const record_fields &o) const { return name == o.name && numbers == o.numbers; }
};

std::ostream &operator<<(std::ostream &os, const record_fields &r) {
  os << '"' << r.name << '"' << std::hex;
  for (std::uint32_t n : r.numbers)
    os << " 0x" << n;
  return os << std::dec;
}

record_fields fields_of(const star_record &s) {
  return {std::string(s.namestar, s.name_length),
          {bits_of(s.alpha), bits_of(s.delta), bits_of(s.par), bits_of(s.miua), bits_of(s.miud),
           bits_of(s.vel)}};
}

// What the record holds before the first call: a name and numbers that no row's text gives.
// They are exact decimals, so a record that sets them can stand before a row's text.
constexpr std::uint32_t u1 = 0xbfa00000, u2 = 0xc0100000, u3 = 0xc0500000, u4 = 0xc0880000,
                        u5 = 0xc0a80000, u6 = 0xc0c80000; // -1.25, -2.25, ... -6.25
const record_fields untouched = {"?", {u1, u2, u3, u4, u5, u6}};
const std::string untouched_text = "? -1.25 -2.25 -3.25 -4.25 -5.25 -6.25\n";

star_record fresh_record() {
  star_record s;
  s.namestar[0] = '?';
  s.namestar[1] = '\0';
  s.name_length = 1;
  s.alpha = float_from_bits(untouched.numbers[0]);
  s.delta = float_from_bits(untouched.numbers[1]);
  s.par = float_from_bits(untouched.numbers[2]);
  s.miua = float_from_bits(untouched.numbers[3]);
  s.miud = float_from_bits(untouched.numbers[4]);
  s.vel = float_from_bits(untouched.numbers[5]);
  return s;
}

// One pass of the loop: the call's outcome, the indication after it and the record after it.
struct pass {
  int fields;
  bool not_a_number;
  std::uint64_t line;
  std::uint64_t stop_line;
  bool eof;
  record_fields record;
  bool name_cut = false;
};

// The run's loop: test the indication, read, and go round; at most 20 passes.
std::vector<pass> read_all(const std::string &text, const layout &l) {
  string_source src{text, l.chunk};
  input_stream f(&string_source::read, &src, l.block);
  star_record s = fresh_record();
  std::vector<pass> passes;
  while (!f.eof() && passes.size() < 20) {
    const read_outcome r = tavrim::read_star_record(f, s);
    passes.push_back(
        {r.fields, r.not_a_number, r.line, r.stop_line, f.eof(), fields_of(s), r.name_cut});
    EXPECT_EQ(s.namestar[s.name_length], '\0');
  }
  return passes;
}

void expect_passes(const std::vector<pass> &got, const std::vector<pass> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("pass " + std::to_string(i + 1));
    EXPECT_EQ(got[i].fields, want[i].fields);
    EXPECT_EQ(got[i].not_a_number, want[i].not_a_number);
    EXPECT_EQ(got[i].name_cut, want[i].name_cut);
    EXPECT_EQ(got[i].line, want[i].line);
    EXPECT_EQ(got[i].stop_line, want[i].stop_line);
    EXPECT_EQ(got[i].eof, want[i].eof);
    EXPECT_EQ(got[i].record, want[i].record);
  }
}

// The same passes after a record that sets the untouched values, on a line of its own: one
// more pass first and every line one later. A text that holds no record then adds no pass: the
// first record's closing skip already meets the end of the data.
std::vector<pass> after_a_record(const std::vector<pass> &want) {
  std::vector<pass> passes = {{7, false, 1, 1, want[0].fields == end_of_input, untouched}};
  if (want[0].fields == end_of_input)
    return passes;
  for (pass p : want) {
    if (p.fields != end_of_input) {
      ++p.line;
      ++p.stop_line;
    }
    passes.push_back(p);
  }
  return passes;
}

// Reads the text in every layout, and again after a record and k spaces, k from 0 to 31, with
// a block of 32: a record that is read while the block already holds characters can be taken
// from the block directly, and the boundary then falls at every place of the text in turn.
void expect_passes_everywhere(const std::string &text, const std::vector<pass> &want) {
  for (const layout &l : layouts) {
    SCOPED_TRACE(l.name);
    expect_passes(read_all(text, l), want);
  }
  const std::vector<pass> primed = after_a_record(want);
  for (std::size_t k = 0; k < 32; ++k) {
    SCOPED_TRACE("after a record and " + std::to_string(k) + " spaces, block 32");
    expect_passes(read_all(untouched_text + std::string(k, ' ') + text, {"", 32, whole}), primed);
  }
  SCOPED_TRACE("after a record, block 512");
  expect_passes(read_all(untouched_text + text, {"", 512, whole}), primed);
}

// ---- The example file in every form ---------------------------------------------------------

const std::string line1 = "Sample-1 5.5 -12.5 0.1 0.02 -0.2 12.5";
const std::string line2 = "Sample-2 18 45.0 .02 -0.03 4e-2 -30";
const std::string line3 = "Sample-3   0.75   -60.5   0.25   1.2   -0.8   +7.25";

const record_fields sample1 = {
    "Sample-1", {0x40b00000, 0xc1480000, 0x3dcccccd, 0x3ca3d70a, 0xbe4ccccd, 0x41480000}};
const record_fields sample2 = {
    "Sample-2", {0x41900000, 0x42340000, 0x3ca3d70a, 0xbcf5c28f, 0x3d23d70a, 0xc1f00000}};
const record_fields sample3 = {
    "Sample-3", {0x3f400000, 0xc2720000, 0x3e800000, 0x3f99999a, 0xbf4ccccd, 0x40e80000}};

struct example_case {
  const char *name;
  std::string text;
  std::array<std::uint64_t, 3> lines; // the line on which each name stands
  std::array<std::uint64_t, 3> stops; // the line on which each last number stands
};
void PrintTo(const example_case &c, std::ostream *os) { *os << c.name; }

std::string with_separator(std::string line, char c) {
  std::replace(line.begin(), line.end(), ' ', c);
  return line;
}

const example_case example_cases[] = {
    {"lf", line1 + "\n" + line2 + "\n" + line3 + "\n", {1, 2, 3}, {1, 2, 3}},
    {"cr_lf", line1 + "\r\n" + line2 + "\r\n" + line3 + "\r\n", {1, 2, 3}, {1, 2, 3}},
    {"no_final_line_end", line1 + "\n" + line2 + "\n" + line3, {1, 2, 3}, {1, 2, 3}},
    {"cr_lf_no_final_line_end", line1 + "\r\n" + line2 + "\r\n" + line3, {1, 2, 3}, {1, 2, 3}},
    {"blank_lines_and_spaces_after",
     line1 + "\n" + line2 + "\n" + line3 + "  \n\n \t \r\n\n   ",
     {1, 2, 3},
     {1, 2, 3}},
    {"ctrl_z_and_garbage_after",
     line1 + "\r\n" + line2 + "\r\n" + line3 + "\r\n\x1a" + "Sample-4 1 2 3 4 5 6\r\n\xff" +
         std::string(1, '\0') + "junk",
     {1, 2, 3},
     {1, 2, 3}},
    // The Ctrl-Z touches the last number: it ends the number and the data at once.
    {"ctrl_z_right_after_the_last_number",
     line1 + "\n" + line2 + "\n" + line3 + "\x1a" + "9 9",
     {1, 2, 3},
     {1, 2, 3}},
    {"blank_lines_before",
     "\n\r\n  \t\n" + line1 + "\n" + line2 + "\n" + line3 + "\n",
     {4, 5, 6},
     {4, 5, 6}},
    {"tabs",
     with_separator(line1, '\t') + "\n" + with_separator(line2, '\t') + "\n" +
         with_separator(line3, '\t') + "\n",
     {1, 2, 3},
     {1, 2, 3}},
    // Vertical tabs and form feeds separate like spaces but are not line feeds: one line.
    {"vertical_tabs_and_form_feeds",
     with_separator(line1, '\v') + "\f" + with_separator(line2, '\f') + "\v" +
         with_separator(line3, '\v'),
     {1, 1, 1},
     {1, 1, 1}},
    {"record_split_over_lines",
     line1 + "\nSample-2 18 45.0\n.02 -0.03 4e-2 -30\n" + line3 + "\n",
     {1, 2, 4},
     {1, 3, 4}},
    {"every_field_on_its_own_line",
     with_separator(line1, '\n') + "\n" + line2 + "\n" + line3 + "\n",
     {1, 8, 9},
     {7, 8, 9}},
    {"two_records_on_one_line", line1 + " " + line2 + "\n" + line3 + "\n", {1, 1, 2}, {1, 1, 2}},
    {"all_on_one_line", line1 + " " + line2 + " " + line3, {1, 1, 1}, {1, 1, 1}},
};

class ExampleFile : public ::testing::TestWithParam<example_case> {};

TEST_P(ExampleFile, GivesThreeCompleteRecordsInThreePasses) {
  const example_case &c = GetParam();
  // The indication is set during the third call, not before: exactly three passes.
  expect_passes_everywhere(c.text, {{7, false, c.lines[0], c.stops[0], false, sample1},
                                    {7, false, c.lines[1], c.stops[1], false, sample2},
                                    {7, false, c.lines[2], c.stops[2], true, sample3}});
}

INSTANTIATE_TEST_SUITE_P(Cases, ExampleFile, ::testing::ValuesIn(example_cases),
                         tavrim_test::row_name);

// ---- Records call after call -------------------------------------------------------------

struct records_case {
  const char *name;
  std::string text;
  std::vector<pass> passes;
};
void PrintTo(const records_case &c, std::ostream *os) { *os << c.name; }

const std::string name24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
// A name longer than the record holds: 300 bytes in a pattern, so the kept part shows its place.
std::string long_name() {
  std::string n;
  for (int i = 0; i < 300; ++i)
    n += static_cast<char>('a' + i % 26);
  return n;
}

const records_case records_cases[] = {
    // ---- Where the data ends
    {"empty_file", "", {{end_of_input, false, 0, 0, true, untouched}}},
    {"only_white_space", " \r\n\t\v\f\n ", {{end_of_input, false, 0, 0, true, untouched}}},
    {"ctrl_z_first", ctrl_z + "A 1 2 3 4 5 6\n", {{end_of_input, false, 0, 0, true, untouched}}},
    // The records after a Ctrl-Z are never read.
    {"ctrl_z_between_records",
     "A 1 2 3 4 5 6\nB 6 5 4 3 2 1\x1a\nC 7 7 7 7 7 7\n",
     {{7, false, 1, 1, false, {"A", {f1, f2, f3, f4, f5, f6}}},
      {7, false, 2, 2, true, {"B", {f6, f5, f4, f3, f2, f1}}}}},
    // Inside a record the Ctrl-Z ends it: the fields after it keep what they held.
    {"ctrl_z_inside_a_record",
     "A 1 2 3\x1a 4 5 6",
     {{4, false, 1, 1, true, {"A", {f1, f2, f3, u4, u5, u6}}}}},
    {"data_ends_after_the_name", "A\n", {{1, false, 1, 2, true, {"A", untouched.numbers}}}},
    // A last record with fewer fields: the rest keep the previous record's values.
    {"short_last_record",
     "A 1 2 3 4 5 6\nB 7 8\n",
     {{7, false, 1, 1, false, {"A", {f1, f2, f3, f4, f5, f6}}},
      {3, false, 2, 3, true, {"B", {f7, f8, f3, f4, f5, f6}}}}},

    // ---- Numbers in a record
    {"abutting_numbers",
     "S 12.5-3.0 1 2 3 4\n",
     {{7, false, 1, 1, true, {"S", {f12_5, 0xc0400000, f1, f2, f3, f4}}}}},
    {"second_point",
     "S 1.2.3 1 2 3 4",
     {{7, false, 1, 1, true, {"S", {0x3f99999a, 0x3e99999a, f1, f2, f3, f4}}}}},
    {"exponents_without_digits",
     "S 2.5e 2.5E+ 1 2 3 4\n",
     {{7, false, 1, 1, true, {"S", {f2_5, f2_5, f1, f2, f3, f4}}}}},
    {"forms_of_five_and_thousand",
     "S +5 5. .5 5 1e3 1E+3\nT 100e1 -0 007 0.000 5e0 -.5\n",
     {{7, false, 1, 1, false, {"S", {f5, f5, f_half, f5, f1000, f1000}}},
      {7, false, 2, 2, true, {"T", {f1000, fm0, f7, f0, f5, 0xbf000000}}}}},
    {"signed_words",
     "S +INF -INF -NAN +NAN -0 1\n",
     {{7, false, 1, 1, true, {"S", {f_inf, f_minf, 0xffc00000, 0x7fc00000, fm0, f1}}}}},

    // ---- A field that is not a number: the next call starts at the failing character
    {"inf_without_sign",
     "S INF 1 2 3 4 5 6\n",
     {{1, true, 1, 1, false, {"S", untouched.numbers}},
      {7, false, 1, 1, true, {"INF", {f1, f2, f3, f4, f5, f6}}}}},
    // The sign is consumed; the next name starts at the i.
    {"inf_in_lower_case",
     "S +inf 1 2 3 4 5 6\n",
     {{1, true, 1, 1, false, {"S", untouched.numbers}},
      {7, false, 1, 1, true, {"inf", {f1, f2, f3, f4, f5, f6}}}}},
    // "+I" is consumed; the next name starts at the n; its last field keeps its old value.
    {"inf_mixed_case",
     "S 1 +Inf 1 2 3 4 5\n",
     {{2, true, 1, 1, false, {"S", {f1, u2, u3, u4, u5, u6}}},
      {6, false, 1, 2, true, {"nf", {f1, f2, f3, f4, f5, u6}}}}},
    {"nan_broken",
     "S -NAX 1 2 3 4 5 6\n",
     {{1, true, 1, 1, false, {"S", untouched.numbers}},
      {7, false, 1, 1, true, {"X", {f1, f2, f3, f4, f5, f6}}}}},
    // 0x1A reads as 0 and leaves x1A, which stops the call at the next field.
    {"hex_prefix",
     "S 0x1A 2 3 4 5 6\n",
     {{2, true, 1, 1, false, {"S", {f0, u2, u3, u4, u5, u6}}},
      {6, false, 1, 2, true, {"x1A", {f2, f3, f4, f5, f6, u6}}}}},
    // A name with a space: one call stops after "Star", the next reads the record named A.
    {"name_with_a_space",
     "Star A 1 2 3 4 5 6\n",
     {{1, true, 1, 1, false, {"Star", untouched.numbers}},
      {7, false, 1, 1, true, {"A", {f1, f2, f3, f4, f5, f6}}}}},
    // The sign alone is consumed and the space after it pushed back.
    {"sign_alone",
     "S 1 - 2 3 4 5 6\n",
     {{2, true, 1, 1, false, {"S", {f1, u2, u3, u4, u5, u6}}},
      {5, false, 1, 2, true, {"2", {f3, f4, f5, f6, u5, u6}}}}},
    // The failing field is on the second line: stop_line says so.
    {"failure_on_a_later_line",
     "S 1 2\n3 ?\n",
     {{4, true, 1, 2, false, {"S", {f1, f2, f3, u4, u5, u6}}},
      {1, false, 2, 3, true, {"?", {f1, f2, f3, u4, u5, u6}}}}},

    // ---- Names
    {"name_of_24_characters",
     name24 + " 1 2 3 4 5 6\n",
     {{7, false, 1, 1, true, {name24, {f1, f2, f3, f4, f5, f6}}}}},
    {"name_with_bytes_from_0x80_up",
     "\xe9toile\x80\xff 1 2 3 4 5 6\n",
     {{7, false, 1, 1, true, {"\xe9toile\x80\xff", {f1, f2, f3, f4, f5, f6}}}}},
    {"name_of_digits_and_punctuation",
     "+1.5e3,x 1 2 3 4 5 6",
     {{7, false, 1, 1, true, {"+1.5e3,x", {f1, f2, f3, f4, f5, f6}}}}},
    // A bare carriage return separates nothing: the name's two halves join.
    {"name_joined_by_a_bare_cr",
     "Sam\rple 1 2 3 4 5 6\r\n",
     {{7, false, 1, 1, true, {"Sample", {f1, f2, f3, f4, f5, f6}}}}},
    // The whole run is consumed, its first 255 bytes kept and the cut flagged; the next record
    // is read in step.
    {"name_longer_than_the_record_holds",
     long_name() + " 1 2 3 4 5 6\nB 6 5 4 3 2 1\n",
     {{7, false, 1, 1, false, {long_name().substr(0, 255), {f1, f2, f3, f4, f5, f6}}, true},
      {7, false, 2, 2, true, {"B", {f6, f5, f4, f3, f2, f1}}}}},

    // ---- Line counting: carriage returns are dropped, each line feed counts once
    {"lines_over_cr_lf",
     "\r\n\r\nA 1 2\r\n3 4 5 6\r\n\r\nB 1 2 3 x\r\n",
     {{7, false, 3, 4, false, {"A", {f1, f2, f3, f4, f5, f6}}},
      {4, true, 6, 6, false, {"B", {f1, f2, f3, f4, f5, f6}}},
      {1, false, 6, 7, true, {"x", {f1, f2, f3, f4, f5, f6}}}}},
    // Vertical tabs and form feeds are white space but not line ends.
    {"lines_not_counted_for_vt_ff",
     "A\v1\f2 3 4 5 6\v\fB 1 2 3 4 5 6",
     {{7, false, 1, 1, false, {"A", {f1, f2, f3, f4, f5, f6}}},
      {7, false, 1, 1, true, {"B", {f1, f2, f3, f4, f5, f6}}}}},
};

class Records : public ::testing::TestWithParam<records_case> {};

TEST_P(Records, ReadPassAfterPass) { expect_passes_everywhere(GetParam().text, GetParam().passes); }

INSTANTIATE_TEST_SUITE_P(Cases, Records, ::testing::ValuesIn(records_cases), tavrim_test::row_name);

// ---- Long numbers: the shortest text of a double and the shapes around the long route's bounds

// The float that the number's text means, by the scanner and the extended route alone.
std::uint32_t meant(const std::string &number) {
  string_source src{number + " ", whole};
  input_stream f(&string_source::read, &src, 64);
  const std::optional<tavrim::decimal_record> r = tavrim::scan_number(f);
  EXPECT_TRUE(r.has_value()) << number;
  return r ? bits_of(tavrim::narrow_to_float(tavrim::decimal_to_extended(*r))) : 0;
}

struct long_case {
  const char *name;
  const char *number;
};
void PrintTo(const long_case &c, std::ostream *os) { *os << c.name; }

const long_case long_cases[] = {
    {"shortest_double_text", "23.27467928507892"},
    {"seventeen_digits_after_the_point", "0.27508978301388454"},
    {"negative_with_three_whole_digits", "-118.53717933756778"},
    {"nineteen_digits_with_leading_zeros", "0.005105128340282214"},
    {"twenty_digits_with_leading_zeros", "0.0051051283402822141"},
    {"eighteen_significant_digits", "123456789012345678"},
    {"nineteen_significant_digits", "1234567890123456789"},
    {"nineteen_digits_below_ten_to_eighteen", "0999999999999999999"},
    {"twenty_digits_beyond_the_integer", "18446744073709551617"},
    {"nine_whole_digits", "123456789.123456789"},
    {"point_last", "12345678901234567."},
    {"point_first", ".12345678901234567"},
    {"zero_of_nineteen_digits", "-0.000000000000000000"},
    {"more_digits_than_a_window_pair", "1.234567890123456789012345678901"},
    {"an_exponent_after_long_digits", "1.2345678901234567e-05"},
    {"twenty_two_places", ".0000012345678901234567"},
    {"a_float_midpoint_written_long", "1.00000005960464477539"},
    {"near_a_float_midpoint", "1.0000000596046448"},
};

class LongNumbers : public ::testing::TestWithParam<long_case> {};

// Each number in the second and the last field, after white space of 1 and of 15 bytes (the
// longest the route takes before a number, a line feed in it) and of 16, and abutting the next
// number; every layout and every block boundary (expect_passes_everywhere) reads the record
// alike.
TEST_P(LongNumbers, ReadAsTheScannerAndTheExtendedRouteMeanThem) {
  const std::string number = GetParam().number;
  const std::uint32_t x = meant(number);
  const std::string apart = "S " + number + " 1 2\n3 4\n" + std::string(13, ' ') + number + "\n";
  expect_passes_everywhere(apart, {{7, false, 1, 3, true, {"S", {x, f1, f2, f3, f4, x}}}});
  const std::string abutting = "S " + number + "-1 2 3 4 5\n";
  expect_passes_everywhere(abutting,
                           {{7, false, 1, 1, true, {"S", {x, 0xbf800000, f2, f3, f4, f5}}}});
}

// A number that begins right where another ends (at its second point), with no white space or
// sign before it, and whose digits fill both windows: the route finds no end in them.
TEST(LongNumberAfterASecondPoint, RunsPastBothWindows) {
  const std::string rest = ".3456789012345678901234567890123456";
  const std::string text = "S 1.2" + rest + " 1 2 3 4\n";
  expect_passes_everywhere(
      text, {{7, false, 1, 1, true, {"S", {meant("1.2"), meant(rest), f1, f2, f3, f4}}}});
}

INSTANTIATE_TEST_SUITE_P(Cases, LongNumbers, ::testing::ValuesIn(long_cases),
                         tavrim_test::row_name);

} // namespace
