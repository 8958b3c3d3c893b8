// tavrim-prep's reading and run: CSV and FITS tables in their forms and faults, every reason a
// row is left out, the names, the numbers' text, the options and the exit status.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fitsio.h>
#include <gtest/gtest.h>

#include "prep/prep.h"
#include "prep_run.h"
#include "support/run_program.h"

namespace {

using tavrim_prep::prep_options;
using tavrim_test::prep_result;
using tavrim_test::read_file;
using tavrim_test::run_on_path;
using tavrim_test::slurp;
using tavrim_test::temp_dir;
using tavrim_test::write_file;

std::string temp_path(const std::string &name) { return temp_dir() + "/" + name; }

prep_result run_on_csv(const std::string &csv, std::vector<const char *> args = {}) {
  const std::string path = temp_path("cat.csv");
  write_file(path, csv);
  return run_on_path(path, std::move(args));
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> v;
  std::size_t at = 0, nl;
  while ((nl = text.find('\n', at)) != std::string::npos) {
    v.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return v;
}
std::string name_of(const std::string &record) { return record.substr(0, record.find(' ')); }

// Two stars of the example catalogue (Gaia DR3: Barnard's Star, Proxima Centauri).
const std::string header = "designation,source_id,ref_epoch,ra,dec,parallax,pmra,pmdec,"
                           "radial_velocity\n";
const std::string barnard = "Gaia DR3 4472832130942575872,4472832130942575872,2016.0,"
                            "269.44850252543836,4.739420051112412,546.9759,-801.551,10362.394,"
                            "-110.47\n";
const std::string proxima = "Gaia DR3 5853498713190525696,5853498713190525696,2016.0,"
                            "217.39232147200883,-62.67607511676666,768.0665,-3781.741,769.465,"
                            "-22.4\n";

std::string canonical() {
  static const std::string out = run_on_csv(header + barnard + proxima).out;
  return out;
}

TEST(Csv, CanonicalTableGivesOneRecordEachRow) {
  const prep_result r = run_on_csv(header + barnard + proxima);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> l = lines(r.out);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(name_of(l[0]), "Gaia_DR3_4472832130942575872");
  EXPECT_EQ(name_of(l[1]), "Gaia_DR3_5853498713190525696");
}

// Forms of the same table that must give the same bytes.
struct same_table_case {
  const char *name;
  std::string csv;
};

class CsvSameTable : public testing::TestWithParam<same_table_case> {};

TEST_P(CsvSameTable, GivesTheCanonicalRecords) {
  const prep_result r = run_on_csv(GetParam().csv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, canonical());
}

std::string crlf_lines(const std::string &s) {
  std::string o;
  for (char c : s) {
    if (c == '\n')
      o += '\r';
    o += c;
  }
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CsvSameTable,
    testing::Values(
        same_table_case{"CrLfLineEnds", crlf_lines(header + barnard + proxima)},
        same_table_case{"NoLineEndAtTheEnd",
                        header + barnard + proxima.substr(0, proxima.size() - 1)},
        // Columns in another order, and columns that are not taken.
        same_table_case{"ColumnOrderAndOtherColumns",
                        "phot_g_mean_mag,radial_velocity,pmdec,pmra,parallax,dec,ra,ref_epoch,"
                        "source_id,designation\n"
                        "9.5,-110.47,10362.394,-801.551,546.9759,4.739420051112412,"
                        "269.44850252543836,2016.0,4472832130942575872,"
                        "Gaia DR3 4472832130942575872\n"
                        "11.1,-22.4,769.465,-3781.741,768.0665,-62.67607511676666,"
                        "217.39232147200883,2016.0,5853498713190525696,"
                        "Gaia DR3 5853498713190525696\n"},
        // Every field quoted, as some archives write them, and a quoted header.
        same_table_case{"QuotedFields",
                        "\"designation\",\"source_id\",\"ref_epoch\",\"ra\",\"dec\",\"parallax\","
                        "\"pmra\",\"pmdec\",\"radial_velocity\"\n"
                        "\"Gaia DR3 4472832130942575872\",\"4472832130942575872\",\"2016.0\","
                        "\"269.44850252543836\",\"4.739420051112412\",\"546.9759\",\"-801.551\","
                        "\"10362.394\",\"-110.47\"\n" +
                            proxima},
        // Empty lines are no rows; a UTF-8 byte order mark before the header is no name.
        same_table_case{"EmptyLinesAndByteOrderMark",
                        "\xEF\xBB\xBF" + header + "\n" + barnard + "\r\n\n" + proxima + "\n\n"},
        // Numbers in other spellings of the same values.
        same_table_case{"NumberSpellings",
                        header +
                            "Gaia DR3 4472832130942575872,4472832130942575872,2016,"
                            "+269.44850252543836,4.739420051112412e0,5.469759E2,-801.5510,"
                            "10362.394,-110.470\n" +
                            proxima}),
    [](const testing::TestParamInfo<same_table_case> &i) { return std::string(i.param.name); });

TEST(Csv, QuotedNamesKeepCommasAndQuotesAndLoseTheirWhiteSpace) {
  const prep_result r =
      run_on_csv("designation,ref_epoch,ra,dec,parallax,pmra,pmdec,radial_velocity\n"
                 "\"Star, \"\"A\"\"\",2016,10,20,100,1,2,3\n"
                 "\"two\nlines\tand\x1a\",2016,10,20,100,1,2,3\n"
                 "plain,2016,10,20,100,1,2,3\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> l = lines(r.out);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(name_of(l[0]), "Star,_\"A\"");
  EXPECT_EQ(name_of(l[1]), "two_lines_and_"); // LF, tab and Ctrl-Z would end a name or the data
  EXPECT_EQ(name_of(l[2]), "plain");
}

// Names: the designation, else source_id with the release in front; options name others.
TEST(Csv, NameColumnsAndPrefixes) {
  const std::string ids = "source_id,ra,dec,parallax,pmra,pmdec,radial_velocity,HIP,common\n"
                          "123,10,20,100,1,2,3,87937,Barnard\n";
  struct name_case {
    std::vector<const char *> args;
    const char *name;
  } cases[] = {
      {{}, "Gaia_DR3_123"},
      {{"--name-prefix", "Gaia_DR2_"}, "Gaia_DR2_123"},
      {{"--name", "common"}, "Barnard"},
      {{"--name", "HIP", "--name-prefix", "HIP_"}, "HIP_87937"},
  };
  for (const name_case &c : cases) {
    SCOPED_TRACE(c.name);
    const prep_result r = run_on_csv(ids, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(name_of(r.out), c.name);
  }
}

// Without a ref_epoch column the epoch is --epoch (default J2016.0): the same row with the
// column gives the same record.
TEST(Csv, EpochFromTheColumnOrTheOption) {
  const std::string row = "x,10,20,100,1000,2000,30";
  const std::string with = "designation,ra,dec,parallax,pmra,pmdec,radial_velocity,ref_epoch\n";
  const std::string without = "designation,ra,dec,parallax,pmra,pmdec,radial_velocity\n";
  EXPECT_EQ(run_on_csv(without + row + "\n").out, run_on_csv(with + row + ",2016.0\n").out);
  EXPECT_EQ(run_on_csv(without + row + "\n", {"--epoch", "1991.25"}).out,
            run_on_csv(with + row + ",1991.25\n").out);
  EXPECT_NE(run_on_csv(without + row + "\n", {"--epoch", "1991.25"}).out,
            run_on_csv(without + row + "\n").out);
  // A named epoch column must exist.
  EXPECT_EQ(run_on_csv(without + row + "\n", {"--epoch-column", "epoch"}).status, 2);
}

TEST(Csv, ColumnOptionsAndTheHipparcosNames) {
  const std::string gaia = "designation,ra,dec,parallax,pmra,pmdec,radial_velocity\n"
                           "HIP_87937,269.45,4.69,549.01,-797.84,10326.93,-110.6\n";
  const std::string other = "HIP,RAICRS,DEICRS,Plx,pmRA,pmDE,RV\n"
                            "87937,269.45,4.69,549.01,-797.84,10326.93,-110.6\n";
  const prep_result hip = run_on_csv(other, {"--hipparcos"});
  EXPECT_EQ(hip.status, 0) << hip.err;
  EXPECT_EQ(hip.out, run_on_csv(gaia, {"--epoch", "1991.25"}).out);
  const prep_result named =
      run_on_csv(other, {"--ra", "RAICRS", "--dec", "DEICRS", "--parallax", "Plx", "--pmra", "pmRA",
                         "--pmdec", "pmDE", "--radial-velocity", "RV", "--name", "HIP",
                         "--name-prefix", "HIP_", "--epoch", "1991.25"});
  EXPECT_EQ(named.out, hip.out);
}

// Tables that are no use: each ends the run with status 2 and a message naming the file.
struct bad_table_case {
  const char *name;
  std::string csv;
  const char *message; // a part of standard error, after the file's name
};

class CsvBadTable : public testing::TestWithParam<bad_table_case> {};

TEST_P(CsvBadTable, StopsWithStatusTwo) {
  const std::string path = temp_path("bad.csv");
  write_file(path, GetParam().csv);
  const prep_result r = run_on_path(path);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(path + GetParam().message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CsvBadTable,
    testing::Values(
        bad_table_case{"Empty", "", ": no header line"},
        bad_table_case{"NotATable", std::string("\x7f\x45LF\x02\x01\x01\0\0\0\0", 12) + "\n",
                       ":1: NUL bytes in the header line: not a CSV text"},
        bad_table_case{"MissingColumn",
                       "designation,ra,dec,parallax,pmra,radial_velocity\nx,1,2,3,4,5\n",
                       ":1: no column 'pmdec'"},
        bad_table_case{"NoNameColumn", "ra,dec,parallax,pmra,pmdec,radial_velocity\n1,2,3,4,5,6\n",
                       ":1: no name column"},
        // The quote opened on line 3 never closes: the rest of the file is one field.
        bad_table_case{"QuoteNotClosed", header + barnard + "\"Gaia DR3 1,1,2016,1,2,3,4,5,6\n",
                       ":3: quoted field not closed"},
        bad_table_case{"TextAfterClosingQuote", header + "\"Gaia DR3 1\"x,1,2016,1,2,3,4,5,6\n",
                       ":2: text after a closing quote"}),
    [](const testing::TestParamInfo<bad_table_case> &i) { return std::string(i.param.name); });

// A lone CR ends a line as LF and CR LF do, outside quotes and for the count inside them: the
// rows are named by the lines a text editor shows.
TEST(Csv, LoneCrLineEndsAreCountedAsLines) {
  const std::string path = temp_path("mac.csv");
  write_file(path, "designation,ra,dec,parallax,pmra,pmdec,radial_velocity\r"
                   "\"two\rlines\",10,20,100,1,2,3\r" // 2-3, a CR kept in the name's text
                   "\r"                               // 4 empty
                   "noRV,10,20,100,1,2,\r\n"          // 5
                   "last,10,20,100,1,2,3");           // 6
  const prep_result r = run_on_path(path);
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> l = lines(r.out);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(name_of(l[0]), "two_lines");
  EXPECT_EQ(name_of(l[1]), "last");
  EXPECT_EQ(r.err.rfind(path + ":5: left out: a missing value (column 'radial_velocity')\n", 0), 0u)
      << r.err;
}

// A header line and no rows is a table of no stars: an empty success, said on standard error.
TEST(Csv, HeaderOnlyIsAnEmptyRunThatSaysSo) {
  const std::string path = temp_path("header.csv");
  write_file(path, header + "\n\r\n");
  const prep_result r = run_on_path(path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tavrim-prep: " + path + ": the table has no rows: no star records\n");
}

TEST(Csv, FileThatCannotBeOpened) {
  const prep_result r = run_on_path("/nonexistent/catalogue.csv");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "/nonexistent/catalogue.csv: cannot open: No such file or directory\n");
}

// Every reason a row is left out: the first of each named with its line, all counted; the
// usable rows around them still written; status 1.
TEST(Csv, RowsLeftOutByReason) {
  const std::string head = "designation,ra,dec,parallax,pmra,pmdec,radial_velocity\n";
  const std::string long_name(300, 'N');
  const std::string csv = head +                       // line 1
                          "good1,10,20,100,1,2,3\n"    // 2
                          "noRV,10,20,100,1,2,\n"      // 3 missing value
                          ",10,20,100,1,2,3\n"         // 4 missing name
                          "nullPlx,10,20,NULL,1,2,3\n" // 5 missing value
                          "word,10,20,100,1,2,fast\n"  // 6 not a number
                          "nan,10,20,100,nan,2,3\n"    // 7 not finite
                          "inf,10,20,100,1,-inf,3\n"   // 8 not finite
                          "huge,10,20,100,1,2,1e999\n" // 9 not finite (overflow)
                          "zeroPlx,10,20,0,1,2,3\n"    // 10 parallax
                          "negPlx,10,20,-0.5,1,2,3\n"  // 11 parallax
                          "short,10,20,100,1,2\n"      // 12 field count
                          "long,10,20,100,1,2,3,4\n"   // 13 field count
                          + long_name +
                          ",10,20,100,1,2,3\n"          // 14 name length
                          "fast,10,20,1e-3,1e6,1e6,3\n" // 15 beyond ERFA's motion
                          "good2,10,20,100,1,2,3\n";    // 16
  const std::string path = temp_path("rows.csv");
  write_file(path, csv);
  const prep_result r = run_on_path(path);
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> l = lines(r.out);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(name_of(l[0]), "good1");
  EXPECT_EQ(name_of(l[1]), "good2");
  EXPECT_EQ(r.err, path + ":3: left out: a missing value (column 'radial_velocity')\n" + path +
                       ":6: left out: a value that is not a number (column 'radial_velocity')\n" +
                       path + ":7: left out: a value that is not finite (column 'pmra')\n" + path +
                       ":10: left out: a parallax that is zero or negative (column 'parallax')\n" +
                       path + ":12: left out: a field count other than the header's\n" + path +
                       ":14: left out: a name longer than 255 bytes\n" + path +
                       ":15: left out: a space motion that ERFA cannot propagate\n"
                       "tavrim-prep: " +
                       path +
                       ": 15 rows read, 2 written, 13 left out\n"
                       "tavrim-prep:   2 for a field count other than the header's\n"
                       "tavrim-prep:   3 for a missing value\n"
                       "tavrim-prep:   1 for a value that is not a number\n"
                       "tavrim-prep:   3 for a value that is not finite\n"
                       "tavrim-prep:   2 for a parallax that is zero or negative\n"
                       "tavrim-prep:   1 for a name longer than 255 bytes\n"
                       "tavrim-prep:   1 for a space motion that ERFA cannot propagate\n");
}

// A zero parallax stops a whole tavrim run; a user who wants such rows asks for them, and gets
// the catalogue's parallax, not ERFA's stand-in for it.
TEST(Csv, KeepNonpositiveParallax) {
  const std::string csv = "designation,ra,dec,parallax,pmra,pmdec,radial_velocity\n"
                          "zero,10,20,0,1,2,3\nneg,10,20,-2.5,1,2,3\n";
  const prep_result r = run_on_csv(csv, {"--keep-nonpositive-parallax"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> l = lines(r.out);
  ASSERT_EQ(l.size(), 2u);
  auto field = [](const std::string &rec, int k) {
    std::size_t at = 0;
    for (int i = 0; i < k; ++i)
      at = rec.find(' ', at) + 1;
    return rec.substr(at, rec.find(' ', at) - at);
  };
  EXPECT_EQ(field(l[0], 3), "0");
  EXPECT_EQ(field(l[1], 3), "-0.0025");
}

// Each number is the shortest text that reads back as the same double: at most 17 significant
// digits (and the zeros up to the point), within the 18 that the record file's reader keeps.
// A field's number is the double strtod gives, bit for bit, whichever route reads it: the plain
// decimals of a catalogue by one division, everything else (exponents, more digits, more than
// 2^53, special values) by the general one.
TEST(Csv, NumbersAreWhatStrtodReads) {
  const char *const texts[] = {"0",
                               "-0",
                               "-0.0",
                               "0.0",
                               "1",
                               "1.",
                               ".5",
                               "-.5",
                               "-5.",
                               "+2.5",
                               " 2.5\t",
                               "00012.50",
                               "269.44850252543836",
                               "-62.67607511676666",
                               "546.9759",
                               "9007199254740992",
                               "9007199254740993",
                               "-9007199254740993",
                               "0.1",
                               "0.3",
                               "2.675",
                               "1234567890123456789",
                               "12345678901234567890",
                               "0.0000000000000000000001",
                               "0.00000000000000000000001",
                               "1.0000000000000000000001",
                               "4.9406564584124654e-324",
                               "1e308",
                               "1e400",
                               "-1e400",
                               "1e-400",
                               "1.7976931348623157e308",
                               "inf",
                               "-Infinity",
                               "nan",
                               "0x10",
                               "1e",
                               "--1",
                               "1..2",
                               "1.2.",
                               "5e+3",
                               "6E-2",
                               "-",
                               ".",
                               "+-1",
                               "1,5",
                               "12a"};
  for (const char *t : texts) {
    SCOPED_TRACE(std::string("'") + t + "'");
    const std::string s = t;
    double v = -7;
    const tavrim_prep::value_state state =
        tavrim_prep::parse_number(s.data(), s.data() + s.size(), v);
    char *end = nullptr;
    std::string trimmed = s;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
      trimmed.pop_back();
    const double want = std::strtod(trimmed.c_str(), &end);
    const bool whole = end == trimmed.c_str() + trimmed.size() && end != trimmed.c_str() &&
                       s.find("0x") == std::string::npos && s.find("+-") == std::string::npos;
    EXPECT_EQ(state == tavrim_prep::value_state::ok, whole);
    if (whole && !std::isnan(want)) {
      EXPECT_EQ(std::memcmp(&v, &want, sizeof v), 0) << v << " against " << want;
    }
  }
  // Catalogue-like decimals of every length and scale, a million of them.
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 1000000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const int digits = 1 + static_cast<int>(x % 20), point = static_cast<int>((x >> 8) % 24);
    std::string s = (x >> 20) & 1 ? "-" : "";
    std::uint64_t d = x >> 24;
    std::string body;
    for (int k = 0; k < digits; ++k, d /= 10)
      body += static_cast<char>('0' + d % 10);
    if (point < digits)
      body.insert(static_cast<std::size_t>(digits - point), ".");
    s += body;
    double v = 0;
    ASSERT_EQ(tavrim_prep::parse_number(s.data(), s.data() + s.size(), v),
              tavrim_prep::value_state::ok)
        << s;
    const double want = std::strtod(s.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&v, &want, sizeof v), 0) << s << ": " << v << " against " << want;
  }
}

TEST(Record, NumbersReadBackAsTheSameDouble) {
  const double values[] = {0.1,   1.0 / 3, 17.922972149606373, -110.76541842705193, 5e-324,
                           1e300, -0.0,    24.0 - 1e-14,       123456789012345678.0};
  for (double x : values) {
    std::string t;
    tavrim_prep::append_number(x, t);
    SCOPED_TRACE(t);
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), x);
    int digits = 0;
    for (char c : t.substr(0, t.find('e')))
      digits += c >= '0' && c <= '9';
    EXPECT_LE(digits, 18);
  }
}

TEST(Arguments, UsageErrorsAndHelp) {
  struct usage_case {
    std::vector<const char *> args;
    bool ok;
  } cases[] = {
      {{}, false},
      {{"a.csv", "b.csv"}, false},
      {{"--bogus", "a.csv"}, false},
      {{"--ra"}, false},
      {{"--epoch", "soon", "a.csv"}, false},
      {{"--help"}, true},
      {{"--epoch", "2015.5", "a.csv"}, true},
  };
  for (const usage_case &c : cases) {
    std::vector<const char *> argv{"tavrim-prep"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    prep_options o;
    std::string message;
    EXPECT_EQ(tavrim_prep::parse_arguments(static_cast<int>(argv.size()), argv.data(), o, message),
              c.ok)
        << message;
  }
  // The program itself: status 2 and the usage on standard error.
  const std::string err = temp_path("err.txt");
  const int s = std::system((std::string(TAVRIM_PREP_EXE) + " --bogus x 2>" + err).c_str());
  ASSERT_TRUE(WIFEXITED(s));
  EXPECT_EQ(WEXITSTATUS(s), 2);
  EXPECT_EQ(read_file(err).rfind("tavrim-prep: unknown option '--bogus'\nusage: ", 0), 0u);
}

// --- FITS -----------------------------------------------------------------------------------

// A binary table made with CFITSIO: the columns in the Gaia archive's FITS types (source_id a
// 64-bit integer, the rest doubles; a missing value is a NaN, as the archive writes it).
struct fits_row {
  long long source_id;
  double ref_epoch, ra, dec, parallax, pmra, pmdec, rv;
};

std::string make_fits(const std::vector<fits_row> &rows, bool with_rv = true) {
  const std::string path = temp_path("cat.fits");
  fitsfile *f = nullptr;
  int status = 0;
  fits_create_file(&f, path.c_str(), &status);
  char *names[] = {const_cast<char *>("source_id"), const_cast<char *>("ref_epoch"),
                   const_cast<char *>("ra"),        const_cast<char *>("dec"),
                   const_cast<char *>("parallax"),  const_cast<char *>("pmra"),
                   const_cast<char *>("pmdec"),     const_cast<char *>("radial_velocity")};
  char *forms[] = {const_cast<char *>("K"), const_cast<char *>("D"), const_cast<char *>("D"),
                   const_cast<char *>("D"), const_cast<char *>("D"), const_cast<char *>("D"),
                   const_cast<char *>("D"), const_cast<char *>("D")};
  fits_create_tbl(f, BINARY_TBL, 0, with_rv ? 8 : 7, names, forms, nullptr, "gaiadr3", &status);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const LONGLONG row = static_cast<LONGLONG>(i + 1);
    long long id = rows[i].source_id;
    fits_write_col(f, TLONGLONG, 1, row, 1, 1, &id, &status);
    const double v[7] = {rows[i].ref_epoch, rows[i].ra,    rows[i].dec, rows[i].parallax,
                         rows[i].pmra,      rows[i].pmdec, rows[i].rv};
    for (int c = 0; c < (with_rv ? 7 : 6); ++c) {
      double x = v[c];
      fits_write_col(f, TDOUBLE, c + 2, row, 1, 1, &x, &status);
    }
  }
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);
  return path;
}

const fits_row barnard_row{4472832130942575872LL,
                           2016.0,
                           269.44850252543836,
                           4.739420051112412,
                           546.9759,
                           -801.551,
                           10362.394,
                           -110.47};
const fits_row proxima_row{5853498713190525696LL,
                           2016.0,
                           217.39232147200883,
                           -62.67607511676666,
                           768.0665,
                           -3781.741,
                           769.465,
                           -22.4};

TEST(Fits, SameRecordsAsTheCsvTable) {
  const prep_result r = run_on_path(make_fits({barnard_row, proxima_row}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, canonical());
}

TEST(Fits, NullsInfinitiesAndZeroParallaxAreLeftOutByReason) {
  fits_row no_rv = proxima_row;
  no_rv.rv = std::nan("");
  fits_row endless = proxima_row;
  endless.pmra = HUGE_VAL;
  fits_row zero = proxima_row;
  zero.parallax = 0;
  const std::string path = make_fits({barnard_row, no_rv, endless, zero, proxima_row});
  const prep_result r = run_on_path(path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, canonical());
  // CFITSIO takes every IEEE special value of a floating-point column, infinities too, for a
  // null: in FITS they are missing values.
  EXPECT_EQ(r.err,
            path + ": row 2: left out: a missing value (column 'radial_velocity')\n" + path +
                ": row 4: left out: a parallax that is zero or negative (column 'parallax')\n"
                "tavrim-prep: " +
                path +
                ": 5 rows read, 2 written, 3 left out\n"
                "tavrim-prep:   2 for a missing value\n"
                "tavrim-prep:   1 for a parallax that is zero or negative\n");
}

// More rows than one group that CFITSIO reads at a time: every row, in order.
TEST(Fits, ManyRowsInOrder) {
  std::vector<fits_row> rows;
  for (int i = 0; i < 10000; ++i) {
    fits_row r = barnard_row;
    r.source_id = i;
    rows.push_back(r);
  }
  const prep_result r = run_on_path(make_fits(rows));
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> l = lines(r.out);
  ASSERT_EQ(l.size(), rows.size());
  for (int i : {0, 1, 4095, 4096, 9999})
    EXPECT_EQ(name_of(l[static_cast<std::size_t>(i)]), "Gaia_DR3_" + std::to_string(i));
}

TEST(Fits, TablesThatAreNoUse) {
  const prep_result empty = run_on_path(make_fits({}));
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");

  const std::string no_rv = make_fits({barnard_row}, false);
  const prep_result missing = run_on_path(no_rv);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, no_rv + ": no column 'radial_velocity' in the table\n");

  // A FITS file whose header is cut short: no table.
  const std::string cut = temp_path("cut.fits");
  write_file(cut, "SIMPLE  =                    T / cut off here");
  const prep_result bad = run_on_path(cut);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, cut + ": HDU 1: the file is shorter than one 2880-byte header block\n");
}

} // namespace
