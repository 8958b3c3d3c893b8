// tavrim-prep's FITS route on files written byte by byte: tables as the Gaia archive writes them,
// headers that must be refused before the FITS library reads them (each fault named by its HDU,
// card and keyword), columns of the wrong type or there twice, ASCII tables, scaled and null
// values, file names that the library would read as its own syntax, and both ways of handing
// the file to the library.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "fits_bytes.h"
#include "prep/catalogue_parts.h"
#include "prep/fits_header.h"
#include "prep/prep.h"
#include "prep_run.h"
#include "support/run_program.h"

namespace {

using namespace tavrim_test;
using tavrim_prep::prep_options;

// The qualified call is needed. Inside this unnamed namespace a plain temp_dir finds this
// function, which takes no argument and hides the one brought in by the using-directive.
std::string temp_dir() { return tavrim_test::temp_dir("fits"); }

// Writes the bytes unchanged and returns the path, which a test needs when it checks standard
// error, since the expected messages begin with it. Pass a name where the file name itself is
// under test.
std::string saved(const std::string &bytes, const std::string &name = "cat.fits") {
  const std::string path = temp_dir() + "/" + name;
  write_file(path, bytes);
  return path;
}

// For tests that need no path afterwards: the file gets the default name and its path is dropped.
// A test that expects a message with the path calls saved and run_on_path itself.
prep_result run_on(const std::string &bytes, std::vector<const char *> args = {}) {
  return run_on_path(saved(bytes), std::move(args));
}

// The expected output is not written out here but made by the program itself from a CSV of the
// same two stars. The FITS tests thus check that both routes agree, not what the numbers are. The
// static makes the CSV run happen once per process, and later calls return the kept text.
std::string canonical() {
  static const std::string out = [] {
    const std::string path = temp_dir() + "/cat.csv";
    write_file(path, "designation,source_id,ref_epoch,ra,dec,parallax,pmra,pmdec,"
                     "radial_velocity\n"
                     "Gaia DR3 4472832130942575872,4472832130942575872,2016.0,"
                     "269.44850252543836,4.739420051112412,546.9759,-801.551,10362.394,"
                     "-110.47\n"
                     "Gaia DR3 5853498713190525696,5853498713190525696,2016.0,"
                     "217.39232147200883,-62.67607511676666,768.0665,-3781.741,769.465,"
                     "-22.4\n");
    return run_on_path(path).out;
  }();
  return out;
}

// Gives the low bytes of bits, the most significant first, and drops what lies above them: be(20,
// 2) is 0x00 0x14. Negative integers are passed as their two's complement pattern, so
// be(0x80000000, 4) is the 32-bit -2147483648.
std::string be(std::uint64_t bits, int bytes) {
  std::string s;
  put_be(s, bits, bytes);
  return s;
}
// The 8 bytes of a D cell: the bit pattern of the double, sign and exponent first, so d(1) starts
// with 0x3F 0xF0. Joining two of them makes one cell of a 2D column.
std::string d(double x) {
  std::string s;
  put_double(s, x);
  return s;
}
// The 4 bytes of an E cell. A value that is no binary fraction is rounded to 32 bits here, so read
// back as a double it differs from the same decimal in a CSV.
std::string f(float x) {
  std::string s;
  put_float(s, x);
  return s;
}
// Fills with blanks to the width of an A column; a longer text would be cut. Cells of a column
// must be equally long, because table_bytes takes the row width from the first cell alone.
std::string text(const std::string &s, std::size_t width) {
  std::string t = s;
  t.resize(width, ' ');
  return t;
}

// A column of form D, one cell for each value. The unit card is keyed TUNIT without a number;
// table_bytes::cards() writes the column's number over the blanks after the key, so as column 5 it
// becomes TUNIT5.
column_bytes doubles(const std::string &name, std::vector<double> v, const char *unit = "") {
  column_bytes c{name, "D", {}, {}};
  for (double x : v)
    c.cells.push_back(d(x));
  // An empty unit means no TUNIT card at all, not a card with an empty string.
  if (*unit)
    c.extra.push_back(card("TUNIT", quoted(unit), "physical unit of the field"));
  return c;
}

// The two stars as the archive writes them: many columns, with units, UCDs and descriptions.
table_bytes gaia_table() {
  // Other tests depend on the order built here: they replace columns by index, expect TFORM
  // numbers in messages and change cards by position. There are 15 columns, 124 bytes a row and 65
  // cards before END, so a column or card put in or taken out shifts those numbers.
  table_bytes t;
  column_bytes solution{
      "solution_id", "K", {be(375316653866487564ULL, 8), be(375316653866487564ULL, 8)}, {}};
  // The smallest 64-bit integer is written as a difference because the literal 9223372036854775808
  // does not fit a long long. With its sign it has 20 characters, just the width that number()
  // fills.
  solution.extra = {card("TNULL", number(-9223372036854775807LL - 1)),
                    card("TUCD", quoted("meta.version")),
                    card("TCOMM", quoted("Solution Identifier"))};
  // The name is in capitals while the CSV has it in lower case, so the column must be found
  // without regard to case. Each text is 9 + 19 = 28 characters and fills its 28A field, leaving
  // no blank at the end.
  column_bytes designation{
      "DESIGNATION",
      "28A",
      {text("Gaia DR3 4472832130942575872", 28), text("Gaia DR3 5853498713190525696", 28)},
      {card("TUCD", quoted("meta.id;meta.main")),
       card("TCOMM", quoted("Unique source designation (unique across all "
                            "Data Releases)"))}};
  // These ids are beyond 2^53, so a trip through a double could change their last digits. They
  // stay 64-bit integers here.
  column_bytes source{
      "source_id", "K", {be(4472832130942575872ULL, 8), be(5853498713190525696ULL, 8)}, {}};
  column_bytes mag{"phot_g_mean_mag", "E", {f(8.19f), f(8.98f)}, {card("TUNIT", quoted("mag"))}};
  column_bytes qso{"in_qso_candidates", "L", {"F", "F"}, {}};
  column_bytes transits{
      "rv_nb_transits", "I", {be(20, 2), be(15, 2)}, {card("TNULL", number(-32768))}};
  column_bytes flags{
      "phot_variable_flag", "13A", {text("NOT_AVAILABLE", 13), text("VARIABLE", 13)}, {}};
  // The position in this list plus one is the column's number in the file: ra at index 4 is column
  // 5, parallax at index 7 is column 8, and transits at index 13 is column 14.
  t.columns = {solution,
               designation,
               source,
               doubles("ref_epoch", {2016.0, 2016.0}, "yr"),
               doubles("ra", {269.44850252543836, 217.39232147200883}, "deg"),
               {"ra_error", "E", {f(0.0262f), f(0.0239f)}, {card("TUNIT", quoted("mas"))}},
               doubles("dec", {4.739420051112412, -62.67607511676666}, "deg"),
               doubles("parallax", {546.9759, 768.0665}, "mas"),
               doubles("pmra", {-801.551, -3781.741}, "mas.yr**-1"),
               doubles("pmdec", {10362.394, 769.465}, "mas.yr**-1"),
               mag,
               qso,
               doubles("radial_velocity", {-110.47, -22.4}, "km.s**-1"),
               transits,
               flags};
  // Twelve cards of kinds that a header may hold and that must pass the header check: a string
  // carried on by '&' and CONTINUE, free text, HIERARCH, a complex number, a keyword without a
  // value. They are cards 54 to 65. The checksums are fixed text, not worked out from the bytes,
  // so tests can change the table without renewing them.
  t.more = {card("EXTNAME", quoted("gaiadr3.gaia_source"), "table name"),
            card("LONGSTRN", quoted("OGIP 1.0"), "The OGIP Long String Convention may be used."),
            card("QUERY", "'SELECT TOP 2 * FROM gaiadr3.gaia_source WHERE source_id IN (4472832&'"),
            text_card("CONTINUE  '130942575872, 5853498713190525696)'"),
            text_card("COMMENT   Generated by the archive's TAP service; numbers in IEEE order."),
            text_card("HIERARCH ESO OBS NAME = 'nearby stars' / a long keyword"),
            card("DATE", quoted("2026-12-25T06:00:00"), "file creation date"),
            card("CHECKSUM", quoted("9acZAUZY9acZ9UZY"), "HDU checksum"),
            card("DATASUM", quoted("1689072377"), "data unit checksum"),
            card("RESOLUT", "1.0e-03", "a real with a lower-case exponent"),
            card("CPLX", "(1.5, -2)"),
            card("UNDEF", "", "a keyword without a value")};
  return t;
}

// A primary HDU holding data, as STIL's fits-plus files keep their metadata there.
std::string primary_with_data() {
  const std::string xml = "<?xml version='1.0'?><VOTABLE version='1.4'><RESOURCE/></VOTABLE>";
  // The data unit is why this HDU is used: its 65 bytes are padded to 2880, so the table's header
  // starts at byte 5760, not 2880, and a reader must step over the data to find it. number(0) is
  // 20 characters, so replacing index 19 puts the T in column 30 of the card.
  return header({card("SIMPLE", number(0).replace(19, 1, "T")), card("BITPIX", number(8)),
                 card("NAXIS", number(1)),
                 card("NAXIS1", number(static_cast<long long>(xml.size()))),
                 card("EXTEND", number(0).replace(19, 1, "T")), card("NTABLE", number(1)),
                 card("VOTMETA", number(0).replace(19, 1, "T"))}) +
         padded(xml);
}

std::string gaia_file() { return primary_with_data() + gaia_table().bytes(); }

TEST(FitsArchive, TableAsTheArchiveWritesItGivesTheCsvRecords) {
  // Standard error must be empty too: none of the extra columns and cards may bring a warning.
  const prep_result r = run_on(gaia_file());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, canonical());
}

// With draws, the errors and correlations as the archive writes them (32-bit floats, one of
// them in capitals: FITS names match without regard to case) give the draws of the CSV of the
// same rows: the same values, and the same row numbers for the generator.
TEST(FitsArchive, DrawsAsFromTheCsv) {
  // Works on a fresh copy, so the columns added here become numbers 16 to 22 and leave the other
  // tests' numbers alone.
  table_bytes t = gaia_table();
  const auto floats = [](const std::string &name, float a, float b) {
    return column_bytes{name, "E", {f(a), f(b)}, {}};
  };
  // The values are exact binary fractions, such as 0.0390625 = 5/128 and 0.171875 = 11/64. A
  // 32-bit float holds them without rounding, so they equal the doubles read from the CSV. With a
  // value like 0.0262 the inputs, and so the draws, could differ.
  t.columns.push_back(floats("PARALLAX_ERROR", 0.0390625f, 0.03125f));
  t.columns.push_back(floats("pmra_error", 0.046875f, 0.0234375f));
  t.columns.push_back(floats("pmdec_error", 0.03125f, 0.0390625f));
  t.columns.push_back(floats("radial_velocity_error", 0.171875f, 0.5f));
  t.columns.push_back(floats("parallax_pmra_corr", 0.25f, -0.125f));
  t.columns.push_back(floats("parallax_pmdec_corr", -0.125f, 0.0625f));
  t.columns.push_back(floats("pmra_pmdec_corr", 0.5f, -0.25f));
  // The seed must be the same in both runs, or the two outputs could not be compared byte for
  // byte.
  const prep_result r = run_on(primary_with_data() + t.bytes(), {"--draws", "7", "--seed", "99"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string path = temp_dir() + "/cat.csv";
  write_file(path, "designation,source_id,ref_epoch,ra,dec,parallax,pmra,pmdec,"
                   "radial_velocity,parallax_error,pmra_error,pmdec_error,"
                   "radial_velocity_error,parallax_pmra_corr,parallax_pmdec_corr,"
                   "pmra_pmdec_corr\n"
                   "Gaia DR3 4472832130942575872,4472832130942575872,2016.0,"
                   "269.44850252543836,4.739420051112412,546.9759,-801.551,10362.394,"
                   "-110.47,0.0390625,0.046875,0.03125,0.171875,0.25,-0.125,0.5\n"
                   "Gaia DR3 5853498713190525696,5853498713190525696,2016.0,"
                   "217.39232147200883,-62.67607511676666,768.0665,-3781.741,769.465,"
                   "-22.4,0.03125,0.0234375,0.0390625,0.5,-0.125,0.0625,-0.25\n");
  const prep_result csv = run_on_path(path, {"--draws", "7", "--seed", "99"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(r.out, csv.out);
  // Two stars with seven draws each make 14 lines. This also keeps the comparison above from
  // passing on two empty outputs.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 14);
}

// A table after images, the first of them with data; the HDUs after the table are not read.
TEST(FitsArchive, TableAfterImagesAndBeforeGarbage) {
  // The data size follows from the cards: 3 x 2 pixels of 32 bits are 24 bytes, padded to one
  // block. A reader that mistook the negative BITPIX or left out the padding would look for the
  // next header in the wrong place.
  const std::string image =
      header({card("XTENSION", quoted("IMAGE")), card("BITPIX", number(-32)),
              card("NAXIS", number(2)), card("NAXIS1", number(3)), card("NAXIS2", number(2)),
              card("PCOUNT", number(0)), card("GCOUNT", number(1)), card("BSCALE", "1.0"),
              card("BZERO", "0.0")}) +
      padded(std::string(24, '\x3f'));
  // The last block is 0xff bytes, which are no ASCII cards. Were it read as a header, the run
  // would be refused, so status 0 shows that reading stops at the table.
  const prep_result r =
      run_on(primary_with_data() + image + gaia_table().bytes() + std::string(2880, '\xff'));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, canonical());
}

// File names that CFITSIO would read as its own syntax (an extension, a filter, a compressed
// or an output file); both ways of handing the file over give the same rows.
TEST(FitsNames, AnyNameIsTheFileItself) {
  for (const char *name : {"cat[1].fits", "cat(2).fits", "cat+1.fits", "!cat.fits", "~cat.fits",
                           "$HOME.fits", "cat*.fits", "my catalogue.fits", "cat.fits[col ra]"}) {
    // Names the file in a failure message, since the loop runs the same checks for each name.
    SCOPED_TRACE(name);
    const prep_result r = run_on_path(saved(gaia_file(), name));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, canonical());
  }
}

// Reads the whole table by one given route and turns each row into a line of text, so that two
// routes can be compared with a plain ==. It calls the reader directly because the route is a
// parameter of make_fits_reader_by.
std::vector<std::string> names_by(tavrim_prep::detail::fits_route route, const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  auto reader =
      tavrim_prep::detail::make_fits_reader_by(fd, path, tavrim_prep::column_names{}, route);
  std::vector<std::string> rows;
  tavrim_prep::catalogue_row row;
  while (reader->next(row)) {
    std::string r = row.name;
    // A value that is not ok gets a "?", so a missing value and a plain number do not look alike.
    // to_string writes six decimals, so ra 269.44850252543836 is compared as 269.448503.
    for (int i = 0; i < tavrim_prep::field_count; ++i)
      r += " " + std::to_string(row.value[i]) +
           (row.state[i] == tavrim_prep::value_state::ok ? "" : "?");
    rows.push_back(r);
  }
  return rows;
}

TEST(FitsNames, TheDescriptorsNameAndTheMappingGiveTheSameRows) {
  const std::string path = saved(gaia_file(), "cat[1].fits");
  using tavrim_prep::detail::fits_route;
  const std::vector<std::string> by_name = names_by(fits_route::descriptor_name, path);
  // Checked first and with ASSERT, because the next line indexes the rows and two empty lists
  // would compare equal.
  ASSERT_EQ(by_name.size(), 2u);
  // The 29th character is the blank that names_by puts before the first value, so this also checks
  // that the name ends after its 28 characters.
  EXPECT_EQ(by_name[0].substr(0, 29), "Gaia DR3 4472832130942575872 ");
  EXPECT_EQ(names_by(fits_route::mapping, path), by_name);
  EXPECT_EQ(names_by(fits_route::automatic, path), by_name);
}

// Two tables open at once: the library knows its files by name, so a second file must never
// come to it under the name of the first one's descriptor.
TEST(FitsNames, TwoTablesOpenAtOnceEachGiveTheirOwnRows) {
  table_bytes other = gaia_table();
  // The short name is filled to 28 bytes, so the row width stays 124 and the two files differ in
  // this one cell.
  other.columns[1].cells[0] = text("Gaia DR3 1", 28);
  // Both files have the default name, so the test relies on temp_dir giving each call a directory
  // of its own; otherwise the second file would overwrite the first.
  const std::string first = saved(gaia_file()), second = saved(primary_with_data() + other.bytes());
  using tavrim_prep::detail::fits_route;
  // Both routes are named outright, so the test covers each of them whatever the automatic choice
  // would be.
  for (fits_route route : {fits_route::descriptor_name, fits_route::mapping}) {
    const int fd = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
    auto a =
        tavrim_prep::detail::make_fits_reader_by(fd, first, tavrim_prep::column_names{}, route);
    const int fd2 = ::open(second.c_str(), O_RDONLY | O_CLOEXEC);
    auto b =
        tavrim_prep::detail::make_fits_reader_by(fd2, second, tavrim_prep::column_names{}, route);
    tavrim_prep::catalogue_row row;
    // The second reader is asked first, while the first one is open but has given no row. If the
    // two were mixed up, one of the names below would be the other file's.
    ASSERT_TRUE(b->next(row));
    EXPECT_EQ(row.name, "Gaia DR3 1");
    ASSERT_TRUE(a->next(row));
    EXPECT_EQ(row.name, "Gaia DR3 4472832130942575872");
  }
}

// Headers refused before the library reads them: each names the HDU, the card and the keyword.
struct header_case {
  // Becomes the name of the test, so it must be unique in the list and hold only letters, digits
  // and underscores.
  const char *name;
  // Changes the table's cards (the primary HDU has 4, the table's cards are HDU 2).
  std::vector<std::string> (*change)(std::vector<std::string>);
  // The text must match exactly, so a change of wording in the header check has to be made here
  // too.
  const char *message; // standard error after "PATH: "
};

// Replaces one card, counted from 1 as the messages count them, so set(v, 14, ...) changes v[13].
// Raw text may be short, as text_card fills it to 80 bytes. A number beyond the list throws from
// at().
std::vector<std::string> set(std::vector<std::string> v, std::size_t card_number,
                             const std::string &c) {
  v.at(card_number - 1) = text_card(c);
  return v;
}
// Adds a card after the table's 65, so the fault is reported at card 66. END is not in the list
// yet: header() puts it after this card.
std::vector<std::string> with(std::vector<std::string> v, const std::string &c) {
  v.push_back(text_card(c));
  return v;
}

// The table's cards: 1 XTENSION ... 8 TFIELDS, 9 TTYPE1, 10 TFORM1, 11 TNULL1, 12 TUCD1,
// 13 TCOMM1, 14 TTYPE2, 15 TFORM2, ...
class FitsHeaderFault : public testing::TestWithParam<header_case> {};

// Only the cards are changed. The rows come from the unchanged table, so a case about widths or
// row counts sets the header against data that stay as they were.
TEST_P(FitsHeaderFault, IsRefusedInOurWords) {
  const table_bytes t = gaia_table();
  const std::string path = saved(
      primary_cards().empty() ? ""
                              : header(primary_cards()) + t.bytes(GetParam().change(t.cards())));
  const prep_result r = run_on_path(path);
  // Status 2 with nothing on standard output: the file is refused as a whole, before a row is
  // written. Rows left out one by one give status 1 instead, as in the ASCII table test.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, path + ": " + GetParam().message + "\n");
}

// Each case starts from the valid cards of gaia_table() and makes one change, so the message can
// have one cause. Faults of a single card name that card; those seen by setting cards against each
// other or against the file, such as widths or a missing TFORM, name the HDU and, where there is
// one, the column.
INSTANTIATE_TEST_SUITE_P(
    Cards, FitsHeaderFault,
    testing::Values(
        // A bare word of 70 bytes for a column's name: the library copies it into 70 bytes
        // with its terminating zero, and aborts.
        header_case{"NameOf70BytesWithoutQuotes",
                    [](std::vector<std::string> v) {
                      // Key and value indicator take 10 bytes, so these 70 fill the card to its
                      // 80th byte. The message shows only the start of the value.
                      return set(v, 14, "TTYPE2  = " + std::string(70, 'x'));
                    },
                    "HDU 2, card 14 (TTYPE2): the value 'xxxxxxxxxxxxxxxxxxxx...' is none of a "
                    "string in quotes, T, F, an integer, a real, a complex"},
        // The same length as an integer: a valid value, of the wrong type.
        header_case{"NameThatIsANumber",
                    [](std::vector<std::string> v) {
                      return set(v, 14, "TTYPE2  = " + std::string(70, '7'));
                    },
                    "HDU 2, card 14 (TTYPE2): not a string in quotes"},
        header_case{"ByteBeyondAscii",
                    [](std::vector<std::string> v) {
                      // Key and "= " fill columns 1 to 10, the quote is column 11 and the d column
                      // 12, so the first byte of the accented letter is at column 13.
                      return set(v, 14, card("TTYPE2", quoted("d\xc3\xa9signation")));
                    },
                    "HDU 2, card 14 (TTYPE2): a byte 0xC3 at column 13, not ASCII text"},
        header_case{"TabInAComment",
                    [](std::vector<std::string> v) { return with(v, text_card("COMMENT\tx")); },
                    "HDU 2, card 66: a byte 0x09 at column 8, not ASCII text"},
        header_case{"LowerCaseKeyword",
                    [](std::vector<std::string> v) { return with(v, card("tunit2", "'deg'")); },
                    "HDU 2, card 66 (tunit2): a keyword of characters other than A-Z, 0-9, '-' "
                    "and '_'"},
        header_case{"StringNotClosed",
                    [](std::vector<std::string> v) { return set(v, 14, "TTYPE2  = 'DESIGNATION"); },
                    "HDU 2, card 14 (TTYPE2): a string whose closing quote is missing"},
        header_case{"TextAfterTheValue",
                    [](std::vector<std::string> v) {
                      return set(v, 4, "NAXIS1  =                  172 bytes");
                    },
                    "HDU 2, card 4 (NAXIS1): text after the value that is not a comment (a "
                    "comment starts with '/')"},
        header_case{"EqualsWithoutBlank",
                    [](std::vector<std::string> v) { return with(v, text_card("TUNIT2  ='deg'")); },
                    "HDU 2, card 66 (TUNIT2): '=' in column 9 without a blank after it"},
        // Cards that the library reads as values where the standard sees text: a scale
        // without "= " is a scale of 0 to it, the text after a later '=' a value.
        header_case{
            "ScaleWithoutValueIndicator",
            [](std::vector<std::string> v) { return with(v, text_card("TSCAL5  8 1.0D-3")); },
            "HDU 2, card 66 (TSCAL5): no value indicator (\"= \" in columns 9 and 10)"},
        header_case{"EqualsSignFurtherOn",
                    [](std::vector<std::string> v) {
                      // The key takes 8 columns and ".392 2" runs from column 9 to 14, so the '='
                      // stands in column 15.
                      return with(v, text_card("TZERO5  .392 2=72036854775808"));
                    },
                    "HDU 2, card 66 (TZERO5): an '=' away from columns 9 and 10, where a value "
                    "indicator stands"},
        header_case{
            "HierarchNamingAScale",
            [](std::vector<std::string> v) { return with(v, text_card("HIERARCH TSCAL5 = 0")); },
            "HDU 2, card 66 (HIERARCH): a HIERARCH card naming TSCAL5, a keyword that the "
            "library reads"},
        header_case{"ComplexCutShort",
                    [](std::vector<std::string> v) { return with(v, card("CPLX2", "(1.5 2)")); },
                    "HDU 2, card 66 (CPLX2): a complex value that is not (real, imaginary)"},
        header_case{"ContinueWithoutString",
                    [](std::vector<std::string> v) { return with(v, text_card("CONTINUE  42")); },
                    "HDU 2, card 66 (CONTINUE): a CONTINUE card without a string"},
        header_case{"FormWithTextAfterItsType",
                    [](std::vector<std::string> v) {
                      // Blanks at the end of a string do not count in FITS, but here an x follows
                      // them, so they are part of the form.
                      return set(v, 15, card("TFORM2", quoted("28A    x")));
                    },
                    "HDU 2: TFORM2 '28A    x' of column 2: text after the type letter"},
        header_case{"FormLongerThanTheLibraryKeeps",
                    [](std::vector<std::string> v) {
                      // The form has ten characters, one over the limit. Read as a number it is
                      // just 1K, so the length alone is the fault.
                      return set(v, 10, card("TFORM1", quoted("000000001K")));
                    },
                    "HDU 2: TFORM1 '000000001K' of column 1: longer than 9 characters"},
        header_case{
            "FormOfNoType",
            [](std::vector<std::string> v) { return set(v, 10, card("TFORM1", quoted("1Z"))); },
            "HDU 2: TFORM1 '1Z' of column 1: the type letter 'Z' is none of L X B I J K "
            "A E D C M P Q"},
        header_case{"ScaleBeyondADouble",
                    [](std::vector<std::string> v) { return with(v, card("TSCAL1", "1.0D999")); },
                    "HDU 2, card 66 (TSCAL1): a number beyond the range of a double"},
        header_case{"NullThatIsNoInteger",
                    [](std::vector<std::string> v) { return set(v, 11, card("TNULL1", "-1.5")); },
                    "HDU 2, card 11 (TNULL1): not an integer"},
        // The library would compare the 16-bit field with the null cut to 16 bits, -1.
        header_case{
            "NullBeyondTheColumnsIntegers",
            [](std::vector<std::string> v) { return set(v, 51, card("TNULL14", number(65535))); },
            "HDU 2: TNULL14 = 65535 is beyond the integers of column 14 (TFORM14 'I')"},
        header_case{"ColumnKeywordTwice",
                    [](std::vector<std::string> v) {
                      // The second card differs from the first only in case. What is refused is
                      // the repeated keyword, whatever its value, since it would be unclear which
                      // one holds.
                      return with(v, card("TTYPE2", quoted("designation")));
                    },
                    "HDU 2, card 66 (TTYPE2): given twice (cards 14 and 66)"},
        header_case{"ColumnNumberWithALeadingZero",
                    [](std::vector<std::string> v) { return with(v, card("TUNIT01", "'deg'")); },
                    "HDU 2, card 66 (TUNIT01): a column number written with a leading zero or "
                    "more than 3 digits"},
        header_case{"ColumnBeyondTfields",
                    [](std::vector<std::string> v) { return with(v, card("TTYPE16", "'extra'")); },
                    "HDU 2, card 66 (TTYPE16): column 16 of a table of 15 columns"},
        header_case{
            "WidthsOtherThanNaxis1",
            [](std::vector<std::string> v) { return set(v, 4, card("NAXIS1", number(171))); },
            "HDU 2: the columns' widths add up to 124 bytes, NAXIS1 is 171"},
        header_case{"MandatoryOutOfOrder",
                    [](std::vector<std::string> v) {
                      // Cards 6 and 7, PCOUNT and GCOUNT, change places. Both are there with good
                      // values; only the order of the mandatory cards is broken, and it is noticed
                      // at the first card out of place.
                      std::swap(v[5], v[6]);
                      return v;
                    },
                    "HDU 2, card 6 (GCOUNT): here the keyword PCOUNT is wanted"},
        header_case{
            "NegativeRowCount",
            [](std::vector<std::string> v) { return set(v, 5, card("NAXIS2", number(-2))); },
            "HDU 2, card 5 (NAXIS2): an integer out of the range of NAXIS2 (0 to "
            "9223372036854775807)"},
        header_case{"RowCountOfTwentyDigits",
                    [](std::vector<std::string> v) {
                      // Given as text because number() takes a long long, which cannot hold 20
                      // nines. The negative count above and this one are refused with the same
                      // message.
                      return set(v, 5, card("NAXIS2", "99999999999999999999"));
                    },
                    "HDU 2, card 5 (NAXIS2): an integer out of the range of NAXIS2 (0 to "
                    "9223372036854775807)"},
        // More rows than the file holds: refused before any row is read.
        header_case{"RowsBeyondTheFile",
                    [](std::vector<std::string> v) {
                      // 10^12 rows of 124 bytes are 124000000000000 bytes, or 124000000001280 in
                      // whole blocks. The data start at byte 8640: 2880 for the primary header and
                      // 5760 for the table's 66 cards with END.
                      return set(v, 5, card("NAXIS2", number(1000000000000LL)));
                    },
                    "HDU 2: the file is too short for the data: 124000000001280 bytes (padded to "
                    "whole 2880-byte blocks) from byte 8640, the file has 11520"},
        header_case{"NoFormForAColumn",
                    [](std::vector<std::string> v) {
                      // Index 14 is card 15, TFORM2. The later cards move up by one, so no gap is
                      // left and the fault shows only when the column's form is wanted.
                      v.erase(v.begin() + 14);
                      return v;
                    },
                    "HDU 2: no TFORM2 for column 2"},
        header_case{"TileCompressedImage",
                    [](std::vector<std::string> v) { return with(v, card("ZIMAGE", "T")); },
                    "HDU 2, card 66 (ZIMAGE): a tile-compressed HDU, which is not read here"},
        header_case{"ExtensionOfAnotherType",
                    [](std::vector<std::string> v) {
                      return set(v, 1, card("XTENSION", quoted("A3DTABLE")));
                    },
                    "HDU 2, card 1 (XTENSION): an extension of type 'A3DTABLE', not a table"}),
    [](const testing::TestParamInfo<header_case> &i) { return std::string(i.param.name); });

// Files cut short or without a table.
TEST(FitsFile, CutShortOrWithoutATable) {
  // Three parts make 11520 bytes: a primary header of 2880, a table header of 5760, and 248 bytes
  // of rows padded to 2880. The cuts below are measured from the end of this.
  const std::string whole = header(primary_cards()) + gaia_table().bytes();
  // The contents are whole files, not changed cards, because these faults lie in where the bytes
  // end or in which HDUs there are. One block of blanks after the primary header, for instance, is
  // 36 cards without an END.
  struct file_case {
    const char *name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"NoEndBeforeTheFileEnds", header(primary_cards()) + std::string(2880, ' '),
       "HDU 2: the file ends before the END card of the header (36 cards)"},
      {"LastRowsCutOff", whole.substr(0, whole.size() - 2880),
       "HDU 2: the file is too short for the data: 2880 bytes (padded to whole 2880-byte "
       "blocks) from byte 8640, the file has 8640"},
      {"PaddingCutOff", whole.substr(0, whole.size() - 100),
       "HDU 2: the file is too short for the data: 2880 bytes (padded to whole 2880-byte "
       "blocks) from byte 8640, the file has 11420"},
      {"OnlyAnImage", header(primary_cards()), "no table in the file (its only HDU is an image)"},
      {"ThreeImages",
       primary_with_data() +
           header({card("XTENSION", quoted("IMAGE")), card("BITPIX", number(16)),
                   card("NAXIS", number(1)), card("NAXIS1", number(2000)),
                   card("PCOUNT", number(0)), card("GCOUNT", number(1))}) +
           padded(std::string(4000, '\1')) +
           header({card("XTENSION", quoted("IMAGE")), card("BITPIX", number(8)),
                   card("NAXIS", number(0)), card("PCOUNT", number(0)), card("GCOUNT", number(1))}),
       "no table in the file (its 3 HDUs are images)"},
      {"SimpleIsFalse",
       header({card("SIMPLE", number(0).replace(19, 1, "F")), card("BITPIX", number(8)),
               card("NAXIS", number(0))}),
       "HDU 1, card 1 (SIMPLE): SIMPLE is not T: the file does not follow the FITS standard"},
  };
  // Each file is saved on its own, and the expected message is built from its path.
  for (const file_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = saved(c.bytes);
    const prep_result r = run_on_path(path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, path + ": " + c.message + "\n");
  }
}

// A column that is not one number a row, a name column of an odd type, a column there twice.
TEST(FitsColumns, WrongTypesAndTwiceAreRefusedNamingTheColumn) {
  // Each case swaps one column of the valid table for one that cannot be used. The row width may
  // change, but cards() works out NAXIS1 from the new cells, so the header stays consistent and
  // the column's type is what gets refused.
  struct column_case {
    const char *name;
    // The messages count from 1, so index 4 is reported as TFORM5.
    std::size_t column; // in gaia_table(), from 0
    column_bytes replacement;
    std::string message;
  } cases[] = {
      {"TextRa",
       4,
       {"ra", "10A", {text("269.448", 10), text("217.392", 10)}, {}},
       "column 'ra' holds text (TFORM5 '10A'); a number is wanted"},
      {"VectorDec",
       6,
       {"dec", "2D", {d(1) + d(2), d(3) + d(4)}, {}},
       "column 'dec' holds 2 values a row (TFORM7 '2D'); a number is wanted"},
      {"ComplexParallax",
       7,
       {"parallax", "C", {f(1) + f(0), f(2) + f(0)}, {}},
       "column 'parallax' holds complex numbers (TFORM8 'C'); a number is wanted"},
      {"LogicalPmra",
       8,
       {"pmra", "L", {"T", "F"}, {}},
       "column 'pmra' holds logical values (TFORM9 'L'); a number is wanted"},
      {"BitsPmdec",
       9,
       {"pmdec", "8X", {"\x01", "\x02"}, {}},
       "column 'pmdec' holds bits (TFORM10 '8X'); a number is wanted"},
      {"VariableLengthRv",
       12,
       {"radial_velocity", "1PD(1)", {be(1, 4) + be(0, 4), be(1, 4) + be(8, 4)}, {}},
       "column 'radial_velocity' holds arrays of variable length (TFORM13 '1PD(1)'); a number is "
       "wanted"},
      {"NoValueEpoch",
       3,
       {"ref_epoch", "0D", {"", ""}, {}},
       "column 'ref_epoch' holds no value (a repeat count of 0) (TFORM4 '0D'); a number is wanted"},
      {"FloatingPointName",
       1,
       {"designation", "D", {d(1), d(2)}, {}},
       "name column 'designation' holds floating-point numbers (TFORM2 'D'); text or an integer "
       "is wanted"},
      {"ScaledName",
       1,
       {"designation", "J", {be(1, 4), be(2, 4)}, {card("TSCAL", "2.0")}},
       "name column 'designation' is scaled (TSCAL2, TZERO2) (TFORM2 'J'); an unscaled integer "
       "is wanted"},
      // Two parallax columns of a joined table, whatever their case: which is meant is unknown.
      {"ParallaxTwice",
       14,
       {"PARALLAX", "D", {d(1), d(2)}, {}},
       "column 'parallax' is there twice (columns 8 and 15)"},
  };
  for (const column_case &c : cases) {
    SCOPED_TRACE(c.name);
    table_bytes t = gaia_table();
    // ParallaxTwice replaces the last column, which the output does not use. The real parallax
    // stays at column 8, which makes the new one its double.
    t.columns.at(c.column) = c.replacement;
    const std::string path = saved(header(primary_cards()) + t.bytes());
    const prep_result r = run_on_path(path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, path + ": " + c.message + "\n");
  }
  // A column there twice that is not taken is no matter.
  table_bytes t = gaia_table();
  // phot_g_mean_mag is now both column 11 and column 16, with different values. The output must
  // still equal that of the plain table.
  t.columns.push_back({"phot_g_mean_mag", "E", {f(1), f(2)}, {}});
  const prep_result r = run_on(header(primary_cards()) + t.bytes());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, canonical());
}

// Scaled integers, TNULL, NaN and zero rows; an unsigned 64-bit source_id (TZERO = 2^63).
TEST(FitsValues, ScaledNullAndUnsignedValuesAreTheFilesValues) {
  table_bytes t;
  // There is no designation column, so the names asserted below are made from source_id. With
  // TZERO 2^63 the stored 0x8000000000000005, which is -2^63 + 5, means 5, and 0x7FFFFFFFFFFFFFFF
  // means 2^64 - 1. The last two ids are beyond a signed 64-bit integer, so the sum must be
  // unsigned.
  t.columns = {
      {"source_id",
       "K",
       {be(0x8000000000000005ULL, 8), be(0x7FFFFFFFFFFFFFFFULL, 8), be(0, 8)},
       {card("TZERO", "9223372036854775808")}},
      {"ra",
       "J",
       {be(10000, 4), be(10000, 4), be(0x80000000ULL, 4)},
       {card("TSCAL", "1.0D-3"), card("TZERO", "260"), card("TNULL", number(-2147483648LL))}},
      {"dec", "I", {be(4, 2), be(4, 2), be(4, 2)}, {card("TZERO", "32768")}},
      {"parallax", "E", {f(546.5f), f(std::nanf("")), f(1)}, {}},
      {"pmra", "B", {"\x7f", "\x7f", "\x7f"}, {card("TZERO", "-128")}},
      {"pmdec", "D", {d(1), d(1), d(1)}, {}},
      {"radial_velocity", "D", {d(2), d(2), d(2)}, {}},
  };
  const std::string path = saved(header(primary_cards()) + t.bytes());
  using tavrim_prep::value_state;
  const int fd = ::open(path.c_str(), O_RDONLY);
  // The reader is called directly, not through the program, so that the values and their states
  // can be seen before they are turned into output.
  auto reader = tavrim_prep::detail::make_fits_reader(fd, path, tavrim_prep::column_names{});
  tavrim_prep::catalogue_row row;
  ASSERT_TRUE(reader->next(row));
  EXPECT_EQ(row.name, "Gaia_DR3_5");
  EXPECT_EQ(row.value[tavrim_prep::f_ra], 270.0);    // 10000 * 0.001 + 260
  EXPECT_EQ(row.value[tavrim_prep::f_dec], 32772.0); // 4 + 32768
  EXPECT_EQ(row.value[tavrim_prep::f_parallax], 546.5);
  // A B column holds unsigned bytes, so 0x7f is 127 and TZERO moves it to -1.
  EXPECT_EQ(row.value[tavrim_prep::f_pmra], -1.0); // 127 - 128
  EXPECT_EQ(row.state[tavrim_prep::f_ra], value_state::ok);
  ASSERT_TRUE(reader->next(row));
  EXPECT_EQ(row.name, "Gaia_DR3_18446744073709551615");
  EXPECT_EQ(row.state[tavrim_prep::f_parallax], value_state::missing); // NaN
  ASSERT_TRUE(reader->next(row));
  EXPECT_EQ(row.name, "Gaia_DR3_9223372036854775808");
  // TNULL is compared with the stored integer, -2147483648, before scaling. Compared with the
  // scaled value it would not match and the row would get a number for ra.
  EXPECT_EQ(row.state[tavrim_prep::f_ra], value_state::missing); // TNULL
  EXPECT_FALSE(reader->next(row));
}

// An ASCII table: implied decimals, exponents with D, a blank field (missing, not the 0 the
// library gives) and a field that is not a number.
TEST(FitsAscii, NumbersBlanksAndWordsOfAnAsciiTable) {
  // The fields of each row, right-aligned in their widths (the name left-aligned).
  const std::size_t widths[7] = {6, 9, 13, 9, 5, 7, 7};
  const char *forms[7] = {"A6", "F9.4", "E13.5", "F9.2", "I5", "F7.1", "F7.1"};
  const char *names[7] = {"designation",    "ra", "dec", "parallax", "pmra", "pmdec",
                          "radial_velocity"};
  // Row 1 is good, row 2 has a blank ra, row 3 has a word for dec and row 4 a blank name. Each bad
  // row has one fault, so the reason it is left out is clear.
  const std::vector<std::vector<std::string>> fields = {
      {"star1", "269.4485", "4.73942E+00", "546.98", "-801", "10362.", "-110.5"},
      {"star2", "", "-6.26761D+01", "768.07", "-3781", "769.5", "-22.4"},
      {"star3", "217.392", "abc", "768.07", "-3781", "769.5", "-22.4"},
      {"", "217.392", "-6.26761D+01", "76807", "-3781", "769.5", "-22.4"}};
  std::vector<std::string> rows;
  // This f hides the function f inside the loop. A field must not be longer than its width, or the
  // unsigned subtraction below would wrap round.
  for (const std::vector<std::string> &f : fields) {
    std::string r = text(f[0], 6);
    for (std::size_t i = 1; i < 7; ++i)
      r += std::string(widths[i] - f[i].size(), ' ') + f[i];
    rows.push_back(r);
  }
  std::vector<std::string> cards = {card("XTENSION", quoted("TABLE")),
                                    card("BITPIX", number(8)),
                                    card("NAXIS", number(2)),
                                    card("NAXIS1", number(static_cast<long long>(rows[0].size()))),
                                    card("NAXIS2", number(4)),
                                    card("PCOUNT", number(0)),
                                    card("GCOUNT", number(1)),
                                    card("TFIELDS", number(7))};
  // TBCOL counts from 1, so the columns start at 1, 7, 16, 29, 38, 43 and 50.
  long long start = 1;
  for (std::size_t i = 0; i < 7; ++i) {
    const std::string n = std::to_string(i + 1);
    cards.push_back(card("TTYPE" + n, quoted(names[i])));
    cards.push_back(card("TFORM" + n, quoted(forms[i])));
    cards.push_back(card("TBCOL" + n, number(start)));
    start += static_cast<long long>(widths[i]);
  }
  std::string data;
  for (const std::string &r : rows)
    data += r;
  // The data are padded with blanks, not zero bytes, as an ASCII table holds text throughout.
  const std::string path = saved(header(primary_cards()) + header(cards) + padded(data, ' '));
  // The table has no ref_epoch column, so the epoch comes from the command line.
  const prep_result r = run_on_path(path, {"--epoch", "2016.0"});
  // Status 1 stands for a run that wrote output but left rows out, unlike the 2 of a refused file.
  EXPECT_EQ(r.status, 1);
  // Row 4 gets no line of its own here but is counted: it is the second of the two missing values,
  // beside the blank ra of row 2.
  EXPECT_EQ(r.err, path + ": row 2: left out: a missing value (column 'ra')\n" + path +
                       ": row 3: left out: a value that is not a number (column 'dec')\n"
                       "tavrim-prep: " +
                       path +
                       ": 4 rows read, 1 written, 3 left out\n"
                       "tavrim-prep:   2 for a missing value\n"
                       "tavrim-prep:   1 for a value that is not a number\n");
  EXPECT_EQ(r.out.substr(0, 6), "star1 ");
  // The 4th row (its parallax 76807 without a point is 768.07 by F9.2) has a blank name: the
  // one blank that the library gives for it is no name.
}

} // namespace
