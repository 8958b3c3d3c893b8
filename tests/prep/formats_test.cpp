// tavrim-prep's other table formats: the files that astropy's writers made of the same rows
// (ECSV, FITS, VOTable in its three serialisations, gzip) against the CSV of those rows; the
// format told by content; names without regard to case; VOTable's binary datatypes and nulls;
// ECSV's header forms; what each reader refuses; the parallax zero point.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prep/byte_source.h"
#include "prep/catalogue.h"
#include "prep/prep.h"
#include "prep_run.h"
#include "support/run_program.h"

namespace {

using tavrim_prep::table_format;
using tavrim_test::prep_result;
using tavrim_test::read_file;
using tavrim_test::run_on_path;
using tavrim_test::slurp;
using tavrim_test::temp_dir;
using tavrim_test::write_file;

// The tests put "/" and a file name after this directory, so the macro has to expand to a string
// without a slash at its end.
const std::string fixtures = TAVRIM_FIXTURES;

// run_prep over bytes in memory, read chunk bytes at a time (0: all at once).
prep_result run_on_bytes(const std::string &bytes, const std::string &path, std::size_t chunk = 0,
                         std::vector<const char *> args = {}) {
  // The path gives the options their input and the messages their file name. It need not exist on
  // disk: most callers pass a bare "t.vot" or "t.csv" that nobody wrote, since the rows come from
  // the memory source below.
  const tavrim_prep::prep_options o = tavrim_test::options_for(path, args);
  std::FILE *out = std::tmpfile();
  std::FILE *err = std::tmpfile();
  prep_result r;
  // The status is taken here, and the two streams are read back after run_prep has returned, so
  // r.out and r.err hold the whole run, including a summary written at its end.
  r.status = tavrim_prep::run_prep(o, out, err, tavrim_prep::memory_source(bytes, path, chunk));
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

prep_result run_on_text(const std::string &text, const char *name,
                        std::vector<const char *> args = {}) {
  // The name matters beyond the disk: tests look for it in messages, as in "t.csv:1: column
  // 'parallax' twice". Tests that need several runs mostly give each its own name, and one that
  // uses a name again has finished with the earlier result.
  const std::string path = temp_dir() + "/" + name;
  write_file(path, text);
  return run_on_path(path, std::move(args));
}

// --- the fixtures ----------------------------------------------------------------------------

class Fixture : public testing::TestWithParam<const char *> {};

// Each file gives the bytes of the CSV of the same rows, and leaves out the same row (its radial
// velocity null) for the same reason; read whole and in small pieces alike.
TEST_P(Fixture, GivesTheRecordsOfTheCsvOfTheSameRows) {
  // Status 1 is the expected outcome, not a failure: it goes with a run that wrote records but
  // left rows out. A table whose rows all become records gives 0, a refused one 2.
  const prep_result csv = run_on_path(fixtures + "/rows.csv");
  ASSERT_EQ(csv.status, 1) << csv.err;
  // Four records, one to a line, must be there before anything is compared with them. Without this
  // check an empty CSV result would match an equally empty result from another format.
  ASSERT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 4);
  const std::string path = fixtures + "/" + GetParam();
  const prep_result r = run_on_path(path);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, csv.out);
  EXPECT_NE(r.err.find("left out: a missing value (column 'radial_velocity')"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("5 rows read, 4 written, 1 left out"), std::string::npos) << r.err;
  const std::string bytes = read_file(path);
  // With one byte a read, each number, tag and base64 group is split between reads. Three has no
  // common factor with the 4 characters of a base64 group or the 8 bytes of a double, so the cuts
  // fall at changing places within them. The messages are compared too, so row numbers and tallies
  // may not depend on the read size.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    const prep_result piecewise = run_on_bytes(bytes, path, chunk);
    EXPECT_EQ(piecewise.out, csv.out) << chunk;
    EXPECT_EQ(piecewise.err, r.err) << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(Astropy, Fixture,
                         testing::Values("rows.ecsv", "rows-comma.ecsv", "rows.fits",
                                         "rows-tabledata.vot", "rows-binary.vot",
                                         "rows-binary2.vot", "rows-binary2.vot.gz"),
                         [](const testing::TestParamInfo<const char *> &i) {
                           // GoogleTest takes letters, digits and underscores in a parameter's
                           // name, and the names must differ within the suite.
                           // "rows-binary2.vot.gz" becomes "rows_binary2_vot_gz". The cast is
                           // needed because std::isalnum is undefined for a negative char.
                           std::string n;
                           for (const char *c = i.param; *c; ++c)
                             n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return n;
                         });

// VOTable rows are named by number in every serialisation, ECSV rows by their line.
TEST(Fixtures, RowsAreNamedByNumberOrLine) {
  EXPECT_NE(run_on_path(fixtures + "/rows-binary2.vot").err.find("rows-binary2.vot: row 5: left"),
            std::string::npos);
  EXPECT_NE(run_on_path(fixtures + "/rows.ecsv").err.find("rows.ecsv:19: left"), std::string::npos);
}

// --- the format by content -------------------------------------------------------------------

struct format_case {
  // Becomes the end of the test's name as it stands, so it may hold letters and digits but no
  // blanks or hyphens.
  const char *name;
  std::string bytes;
  table_format format;
};

class Format : public testing::TestWithParam<format_case> {};

TEST_P(Format, IsToldByTheFirstBytes) {
  // The source hands out one byte a read, so detect_format has to gather its opening bytes over
  // several reads and still leave them for the next reader.
  auto b = tavrim_prep::memory_source(GetParam().bytes, "t", 1);
  EXPECT_EQ(tavrim_prep::detect_format(*b), GetParam().format);
  // One byte longer than the input, so that the loop still has room to ask for when everything has
  // been read, and its last call returns 0 for the end of the data and not for a request of no
  // bytes. For "ra,dec\n" that is 8 places for 7 bytes; for the empty case it keeps &all[0] a real
  // place to write to.
  std::string all(GetParam().bytes.size() + 1, '\0'); // sniffing consumed nothing
  std::size_t n = 0, k;
  while ((k = b->read(&all[n], all.size() - n)) > 0)
    n += k;
  EXPECT_EQ(all.substr(0, n), GetParam().bytes);
}

// The cases lie close to the borders between formats: a '#' line alone does not make a table ECSV,
// leading blanks lead to VOTable only if a '<' follows, and empty input counts as CSV. In the
// literals a hex escape runs on through any hex digit, so the character after \xBF has to be
// something else, here '#' or a space.
INSTANTIATE_TEST_SUITE_P(
    Rule, Format,
    testing::Values(
        format_case{"Fits", "SIMPLE  =                    T", table_format::fits},
        format_case{"Ecsv", "# %ECSV 1.0\n# ---\n", table_format::ecsv},
        format_case{"EcsvAfterByteOrderMark", "\xEF\xBB\xBF# %ECSV 1.0\n", table_format::ecsv},
        format_case{"XmlDeclaration", "<?xml version=\"1.0\"?><VOTABLE/>", table_format::votable},
        format_case{"XmlAfterBlanks", "\xEF\xBB\xBF \r\n\t<VOTABLE/>", table_format::votable},
        format_case{"CsvHeader", "ra,dec\n", table_format::csv},
        format_case{"CsvWithAHashLine", "# a note\nra,dec\n", table_format::csv},
        format_case{"BlanksThenCsv", "  \nra,dec\n", table_format::csv},
        format_case{"Empty", "", table_format::csv}),
    [](const testing::TestParamInfo<format_case> &i) { return std::string(i.param.name); });

// --- names without regard to case ------------------------------------------------------------

const std::string csv_rows = "Gaia DR3 4472832130942575872,269.44850252543836,4.739420051112412,"
                             "546.9759,-801.551,10362.394,-110.47\n";

TEST(Names, MatchWithoutRegardToCaseInCsv) {
  // This lower-case run is the reference: the runs after it change nothing but the letters' case
  // or the column names, so their records must be the same bytes.
  const prep_result lower =
      run_on_text("designation,ra,dec,parallax,pmra,pmdec,radial_velocity\n" + csv_rows, "a.csv");
  ASSERT_EQ(lower.status, 0) << lower.err;
  const prep_result upper =
      run_on_text("DESIGNATION,RA,Dec,Parallax,PMRA,pmDec,Radial_Velocity\n" + csv_rows, "b.csv");
  EXPECT_EQ(upper.status, 0) << upper.err;
  EXPECT_EQ(upper.out, lower.out);
  // The options' names too.
  const prep_result named =
      run_on_text("n,x,y,p,a,b,v\n" + csv_rows, "c.csv",
                  {"--name", "N", "--ra", "X", "--dec", "Y", "--parallax", "P", "--pmra", "A",
                   "--pmdec", "B", "--radial-velocity", "V"});
  // Here the header is in lower case and the options are in capitals, the reverse of the run
  // above, so the comparison has to disregard case on both sides.
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, lower.out);
}

struct twice_case {
  const char *name;
  const char *file;
  std::string text;
  // Looked for as a part of the error output, so it can leave out what comes before or after. It
  // starts with the file's name, then the line where the format has one.
  const char *message;
};

class NamesTwice : public testing::TestWithParam<twice_case> {};

// Two columns that one name matches: an error that names both, in every format.
TEST_P(NamesTwice, AreAnErrorNamingBoth) {
  const prep_result r = run_on_text(GetParam().text, GetParam().file);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

std::string votable_fields(const std::vector<std::string> &fields, const std::string &data) {
  std::string s = "<?xml version=\"1.0\"?>\n<VOTABLE><RESOURCE><TABLE>\n";
  for (const std::string &f : fields)
    s += f + "\n";
  return s + "<DATA>" + data + "</DATA></TABLE></RESOURCE></VOTABLE>\n";
}

// A single number per row, with no arraysize and no VALUES null. In such a column a missing value
// can show only as an empty TD, a NaN or a BINARY2 null flag.
std::string double_field(const char *name) {
  return std::string("<FIELD name=\"") + name + "\" datatype=\"double\"/>";
}

// The order fixes the layout of a binary row: a 4-byte count and the name's characters, then six
// doubles, 48 bytes. The stream cases further down build their bytes to fit it, so a field added
// or moved here changes what they test.
std::vector<std::string> gaia_fields(const char *parallax = "parallax") {
  return {"<FIELD name=\"designation\" datatype=\"char\" arraysize=\"*\"/>",
          double_field("ra"),
          double_field("dec"),
          double_field(parallax),
          double_field("pmra"),
          double_field("pmdec"),
          double_field("radial_velocity")};
}

INSTANTIATE_TEST_SUITE_P(
    Formats, NamesTwice,
    testing::Values(
        twice_case{"Csv", "t.csv",
                   "designation,ra,dec,parallax,pmra,pmdec,radial_velocity,PARALLAX\n",
                   "t.csv:1: column 'parallax' twice in the header (fields 4 'parallax' and 8 "
                   "'PARALLAX')"},
        twice_case{"Ecsv", "t.ecsv",
                   "# %ECSV 1.0\n# ---\n# datatype:\n"
                   "# - {name: designation, datatype: string}\n# - {name: ra, datatype: float64}\n"
                   "# - {name: Ra, datatype: float64}\n"
                   "designation ra Ra\n",
                   "t.ecsv:7: column 'ra' twice in the header (fields 2 'ra' and 3 'Ra')"},
        twice_case{
            "VoTable", "t.vot",
            votable_fields({"<FIELD name=\"designation\" datatype=\"char\" arraysize=\"*\"/>",
                            double_field("ra"), double_field("RA")},
                           ""),
            "t.vot: column 'ra' twice in the table (fields 2 'ra' and 3 'RA')"}),
    [](const testing::TestParamInfo<twice_case> &i) { return std::string(i.param.name); });

// --- VOTable: the binary datatypes and the nulls ------------------------------------------------

std::string base64(const std::string &b) {
  // The position of a character in this string is the 6-bit value that it stands for.
  static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (std::size_t i = 0; i < b.size(); i += 3) {
    // Three bytes are packed into 24 bits, the first one highest, and cut into four 6-bit groups.
    // "abc" is 0x616263, which gives 24, 22, 9, 35 and so "YWJj". The cast to unsigned char keeps
    // a byte such as 0xE9 from being extended with ones over its neighbours.
    std::uint32_t q = std::uint32_t{static_cast<unsigned char>(b[i])} << 16;
    if (i + 1 < b.size())
      q |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1])) << 8;
    if (i + 2 < b.size())
      q |= static_cast<unsigned char>(b[i + 2]);
    s += t[q >> 18 & 63];
    s += t[q >> 12 & 63];
    // Missing bytes at the end count as zero bits, and '=' takes the place of each character that
    // would hold nothing else: a single zero byte becomes "AA==".
    s += i + 1 < b.size() ? t[q >> 6 & 63] : '=';
    s += i + 2 < b.size() ? t[q & 63] : '=';
    // A line ends after 57 bytes, which are 19 groups or 76 characters; the nineteenth group
    // starts at i = 54. The reader therefore meets line breaks inside the STREAM and has to pass
    // over them.
    if (i % 57 == 54)
      s += '\n';
  }
  return s;
}

// The low n bytes of v, most significant first, the order of VOTable's binary streams: be(3, 4) is
// 00 00 00 03. n may be at most 8, since a shift by 64 bits or more is undefined.
std::string be(std::uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i)
    s += static_cast<char>(v >> (8 * i) & 0xFF);
  return s;
}
// The bits of the double are copied, because passing x itself to be() would convert its value to
// an integer. 10.5 becomes 40 25 followed by six zero bytes, whatever the byte order of the
// machine, as be() works on the value and not on memory.
std::string be_double(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, 8);
  return be(u, 8);
}
// Four bytes and not the eight of a double: 20.25f becomes 41 A2 00 00.
std::string be_float(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, 4);
  return be(u, 4);
}

// Every datatype a column may hold, in a BINARY2 stream: a fixed-width unicodeChar name, a
// variable char array that is not taken, integers with their VALUES null, a float, a bit
// array and a complex that are not taken. Row 2 has its null flags, row 3 an integer equal to
// its null, row 4 NaNs.
std::string typed_votable(bool binary2) {
  // The widths here and the bytes built in row() must agree. Without its flags a row takes 65
  // bytes and the note's characters: 16 for the name, 4 for the note's count, 8, 4, 2, 4, 8 and 1
  // for the numbers, 2 for the 11 bits and 16 for the complex. One byte too many or too few would
  // shift whatever follows, so the columns that are not taken must be stepped over exactly.
  const std::vector<std::string> fields = {
      "<FIELD name=\"designation\" datatype=\"unicodeChar\" arraysize=\"8\"/>",
      "<FIELD name=\"note\" datatype=\"char\" arraysize=\"*\"/>",
      "<FIELD name=\"ra\" datatype=\"double\"/>",
      "<FIELD name=\"dec\" datatype=\"float\"/>",
      "<FIELD name=\"parallax\" datatype=\"short\"><VALUES null=\"-32768\"/></FIELD>",
      "<FIELD name=\"pmra\" datatype=\"int\"><VALUES null=\"-2147483648\"/></FIELD>",
      "<FIELD name=\"pmdec\" datatype=\"long\"/>",
      "<FIELD name=\"radial_velocity\" datatype=\"unsignedByte\"><VALUES null=\"255\"/></FIELD>",
      "<FIELD name=\"flags\" datatype=\"bit\" arraysize=\"11\"/>",
      "<FIELD name=\"z\" datatype=\"doubleComplex\"/>"};
  // Eight 2-byte characters, filled up with zeros: the pointer stops at the terminator and zeros
  // are written from there on. The byte E9 in "S2\xe9" becomes the character 00 E9, which the CSV
  // of the test writes in UTF-8 as C3 A9.
  auto name = [](const char *n) {
    std::string s;
    for (int i = 0; i < 8; ++i)
      s += be(*n ? static_cast<unsigned char>(*n++) : 0, 2);
    return s;
  };
  auto row = [&](unsigned flags, const char *n, const std::string &note, double ra, float dec,
                 std::int16_t plx, std::int32_t pmra, std::int64_t pmdec, std::uint8_t rv) {
    // Ten fields need ten null flags, rounded up to two bytes. A BINARY row has no flags, so the
    // argument is then ignored, and a row that depends on its flag must not be put into such a
    // stream.
    std::string r = binary2 ? be(flags, 2) : "";
    r += name(n) + be(note.size(), 4) + note + be_double(ra) + be_float(dec) +
         be(static_cast<std::uint16_t>(plx), 2) + be(static_cast<std::uint32_t>(pmra), 4) +
         be(static_cast<std::uint64_t>(pmdec), 8) + be(rv, 1) + "\x05\xe0" + std::string(16, 'z');
    return r;
  };
  const double nan = std::nan("");
  // Two rows that must become records. The second has zeros for pmra and the radial velocity,
  // which are values and not nulls, an empty note, and -45.1, which a float cannot hold exactly
  // but whose record must still equal that of the CSV's text.
  std::string stream = row(0, "S1", "first", 10.5, 20.25f, 100, -300, 40, 12) +
                       row(0, "S2\xe9", "", 350.0, -45.1f, 7, 0, -9, 0);
  // The flags run from the highest bit down: field k has 0x8000 >> (k - 1), so the name has 0x8000
  // and field 5 has 0x0800. The values under the flags are ordinary ones, 3 for the parallax and
  // "S4" for the name, so nothing but the flag tells that they are missing.
  if (binary2)
    stream += row(0x0800u, "S3", "null parallax", 1, 2, 3, 4, 5, 6) + // parallax's flag (field 5)
              row(0x8000u, "S4", "null name", 1, 2, 3, 4, 5, 6);
  // Rows for both serialisations, each missing a value in a way that needs no flag: the integer
  // that its FIELD declares as null, a NaN, and a name made of zeros alone.
  stream += row(0, "S5", "null pmra", 1, 2, 3, INT32_MIN, 5, 6) +
            row(0, "S6", "NaN ra", nan, 2, 3, 4, 5, 6) + row(0, "", "empty name", 1, 2, 3, 4, 5, 6);
  return votable_fields(fields, std::string(binary2 ? "<BINARY2>" : "<BINARY>") +
                                    "<STREAM encoding='base64'>\n" + base64(stream) + "</STREAM>" +
                                    (binary2 ? "</BINARY2>" : "</BINARY>"));
}

TEST(VoTableBinary, DatatypesAndNullsReadAsTheTextOfTheSameRows) {
  const std::string header = "designation,ra,dec,parallax,pmra,pmdec,radial_velocity\n";
  const std::string csv = header + "S1,10.5,20.25,100,-300,40,12\n"
                                   "S2\xc3\xa9,350,-45.1,7,0,-9,0\n";
  const prep_result want = run_on_text(csv, "t.csv");
  ASSERT_EQ(want.status, 0) << want.err;
  for (bool binary2 : {true, false}) {
    // Five bytes a read do not fit the four characters of a base64 group, so the groups are cut at
    // changing places on top of the line breaks.
    const prep_result r = run_on_bytes(typed_votable(binary2), "t.vot", 5);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, want.out) << binary2;
    // Row 3 is a different row in each stream: S3 with its parallax flagged in BINARY2, and S5
    // with the null pmra in BINARY, which has no S3 or S4. This is also why the tallies below are
    // 7 rows with 5 left out against 5 rows with 3 left out.
    EXPECT_NE(r.err.find(binary2 ? "t.vot: row 3: left out: a missing value (column 'parallax')"
                                 : "t.vot: row 3: left out: a missing value (column 'pmra')"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(binary2 ? "7 rows read, 2 written, 5 left out"
                                 : "5 rows read, 2 written, 3 left out"),
              std::string::npos)
        << r.err;
  }
}

TEST(VoTableTableData, EmptyTdsNullsAndShortRows) {
  // Here the name comes from an integer column. The 19-digit identifier of the first row is not a
  // multiple of 512, the spacing of doubles of that size, so it would come out altered if it were
  // read through a double.
  const std::vector<std::string> fields = {
      "<FIELD name=\"source_id\" datatype=\"long\"><VALUES null=\"-1\"/></FIELD>",
      double_field("ra"),
      double_field("dec"),
      double_field("parallax"),
      double_field("pmra"),
      double_field("pmdec"),
      "<FIELD name=\"radial_velocity\" datatype=\"int\"><VALUES null=\"-999\"/></FIELD>"};
  auto tr = [](const std::string &tds) { return "<TR>" + tds + "</TR>\n"; };
  // After the row that becomes a record come an empty TD, a number equal to its declared null, a
  // name equal to its declared null, and a row that ends after three fields.
  const std::string data =
      "<TABLEDATA>" +
      tr("<TD> 4472832130942575872 </TD><TD>269.44850252543836</TD><TD>4.739420051112412</TD>"
         "<TD>546.9759</TD><TD>-801.551</TD><TD>10362.394</TD><TD>-110</TD>") +
      tr("<TD>1</TD><TD>1</TD><TD>2</TD><TD>3</TD><TD>4</TD><TD>5</TD><TD/>") +
      tr("<TD>2</TD><TD>1</TD><TD>2</TD><TD>3</TD><TD>4</TD><TD>5</TD><TD>-999</TD>") +
      tr("<TD>-1</TD><TD>1</TD><TD>2</TD><TD>3</TD><TD>4</TD><TD>5</TD><TD>6</TD>") +
      tr("<TD>3</TD><TD>1</TD><TD>2</TD>") + "</TABLEDATA>";
  const prep_result r = run_on_bytes(votable_fields(fields, data), "t.vot", 2);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, run_on_text("source_id,ra,dec,parallax,pmra,pmdec,radial_velocity\n"
                               "4472832130942575872,269.44850252543836,4.739420051112412,"
                               "546.9759,-801.551,10362.394,-110\n",
                               "t.csv")
                       .out);
  EXPECT_NE(r.err.find("t.vot: row 2: left out: a missing value (column 'radial_velocity')"),
            std::string::npos)
      << r.err;
  // Rows 2, 3 and 4. The short row is not filled up with nulls: it has a reason of its own,
  // checked next, and does not count among the missing values.
  EXPECT_NE(r.err.find("3 for a missing value"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("t.vot: row 5: left out: a field count other than the header's"),
            std::string::npos)
      << r.err;
}

// A TD's white space is the file's layout: a pretty-printed name is the name; a row's name TD
// that is blank is a missing name.
TEST(VoTableTableData, NamesLoseTheLayoutsWhiteSpace) {
  // Closes the TR as well, so the rows below open one, give their name and then add this.
  const std::string tds = "<TD>1</TD><TD>2</TD><TD>3</TD><TD>4</TD><TD>5</TD><TD>6</TD></TR>\n";
  const prep_result r = run_on_bytes(
      votable_fields(gaia_fields(), "<TABLEDATA><TR><TD>\n   Gaia DR3 1\t\n  </TD>" + tds +
                                        "<TR><TD>  \n </TD>" + tds + "</TABLEDATA>"),
      "t.vot");
  EXPECT_EQ(r.status, 1);
  // Only the white space around the name goes. The blanks inside it become underscores, because a
  // blank ends a field in the record, which is also how the name is cut out here.
  EXPECT_EQ(r.out.substr(0, r.out.find(' ')), "Gaia_DR3_1");
  EXPECT_NE(r.err.find("t.vot: row 2: left out: a missing value"), std::string::npos) << r.err;
}

// --- VOTable: what is refused ----------------------------------------------------------------

struct refused_case {
  const char *name;
  std::string text;
  // What follows the file's name in the message: ":1: ..." where a line is given, ": ..." where it
  // is not. The tests put the name in front, so one struct serves both VOTable and ECSV.
  const char *message;
};

class VoTableRefused : public testing::TestWithParam<refused_case> {};

TEST_P(VoTableRefused, StopsWithStatusTwoAndSaysWhy) {
  const prep_result r = run_on_bytes(GetParam().text, "t.vot");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(std::string("t.vot") + GetParam().message), std::string::npos) << r.err;
}

// Fully expanded this would be just 640 characters: 10 for a, 8 times 10 for b, 8 times 80 for c.
// The refusal therefore cannot come from a limit on size; it comes from the first declaration, and
// the message names 'a'.
const std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE VOTABLE [\n"
                           "<!ENTITY a \"aaaaaaaaaa\">\n<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                           "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>\n<VOTABLE>&c;</VOTABLE>\n";

// Seven fields need one byte of null flags, so the bytes of a row given here start with one flag
// byte, then the count of the name's characters.
std::string stream_of(const std::string &attributes, const std::string &text) {
  return votable_fields(gaia_fields(),
                        "<BINARY2><STREAM " + attributes + ">" + text + "</STREAM></BINARY2>");
}

// The row cut short has 1 flag byte, 4 of count, "abc" and 40 of the 48 bytes of numbers: 48 in
// all, where 56 are needed. The huge array is a count with no elements after it, so it must be
// refused on the count and not for the end of the stream. The long TD is one byte over its limit.
// A zero byte is written std::string(1, '\0') because a string made from the literal "\0" would be
// empty.
INSTANTIATE_TEST_SUITE_P(
    Faults, VoTableRefused,
    testing::Values(
        refused_case{"NotWellFormed", "<VOTABLE><RESOURCE></VOTABLE>",
                     ":1: not well-formed XML: mismatched tag"},
        refused_case{"CutShort", "<VOTABLE><RESOURCE><TABLE>", ":1: the XML ends before its elements close (a file cut short?)"},
        refused_case{"OtherRoot", "<?xml version=\"1.0\"?><html><TABLE/></html>",
                     ": the XML root element is <html>: not a VOTable"},
        refused_case{"NoTable", "<VOTABLE><RESOURCE/></VOTABLE>", ": no TABLE in the VOTable"},
        refused_case{"EntityExpansion", laughs, ": an XML entity declaration ('a'): not read"},
        refused_case{"ExternalEntity",
                     "<?xml version=\"1.0\"?><!DOCTYPE VOTABLE [<!ENTITY x SYSTEM "
                     "\"file:///etc/passwd\">]><VOTABLE>&x;</VOTABLE>",
                     ": an XML entity declaration ('x'): not read"},
        refused_case{"MissingColumn", votable_fields({double_field("ra")}, ""),
                     ": no column 'dec' in the table (--dec COLUMN names another)"},
        refused_case{"ArrayForANumber",
                     votable_fields({"<FIELD name=\"designation\" datatype=\"char\" "
                                     "arraysize=\"*\"/>",
                                     "<FIELD name=\"ra\" datatype=\"double\" arraysize=\"2\"/>",
                                     double_field("dec"), double_field("parallax"),
                                     double_field("pmra"), double_field("pmdec"),
                                     double_field("radial_velocity")},
                                    ""),
                     ": column 'ra' holds datatype double, arraysize 2; one number a row is "
                     "wanted"},
        refused_case{"NameOfFloats",
                     votable_fields({"<FIELD name=\"designation\" datatype=\"float\"/>",
                                     double_field("ra"), double_field("dec"),
                                     double_field("parallax"), double_field("pmra"),
                                     double_field("pmdec"), double_field("radial_velocity")},
                                    ""),
                     ": name column 'designation' holds datatype float; text or an integer"},
        refused_case{"UnknownDatatype",
                     votable_fields({"<FIELD name=\"x\" datatype=\"quad\"/>"}, ""),
                     ": FIELD 'x': datatype 'quad' is not a VOTable datatype"},
        refused_case{"FitsData",
                     votable_fields(gaia_fields(), "<FITS><STREAM href=\"x.fits\"/></FITS>"),
                     ": the table's data is FITS inside the VOTable: not read"},
        refused_case{"StreamByReference", stream_of("href=\"http://example.org/t.bin\"", ""),
                     ": a STREAM by reference (href=\"http://example.org/t.bin\"): not fetched"},
        refused_case{"OtherEncoding", stream_of("encoding=\"gzip\"", ""),
                     ": a STREAM of encoding 'gzip': only base64 is read"},
        refused_case{"NotBase64", stream_of("encoding=\"base64\"", "AAAA$AAA"),
                     ": the STREAM is not base64 ('$')"},
        refused_case{"StreamEndsInARow",
                     stream_of("encoding=\"base64\"",
                               base64(std::string(1, '\0') + be(3, 4) + "abc" + std::string(40, 'A'))),
                     ": row 1: the STREAM ends inside the row (48 bytes)"},
        refused_case{"HugeVariableArray",
                     stream_of("encoding=\"base64\"", base64(std::string(1, '\0') +
                                                             be(0x7fffffff, 4))),
                     ": row 1, column 'designation': 2147483647 elements, over 1048576 bytes"},
        refused_case{"TdOverAMebibyte",
                     votable_fields(gaia_fields(), "<TABLEDATA><TR><TD>" +
                                                       std::string((1 << 20) + 1, 'x') +
                                                       "</TD></TR></TABLEDATA>"),
                     ": row 1: a TD longer than 1048576 bytes"},
        refused_case{"DeepNesting", [] {
                       // The elements are never closed, so this text would also be refused as cut
                       // short at its end. The expected message shows that the depth is checked as
                       // elements open, at the 257th and not after the last.
                       std::string s = "<VOTABLE>";
                       for (int i = 0; i < 300; ++i)
                         s += "<a>";
                       return s;
                     }(),
                     ": elements nested more than 256 deep"},
        refused_case{"CommentOverFourMebibytes",
                     "<VOTABLE><!--" + std::string(5 << 20, 'x') +
                         "--></VOTABLE>",
                     ":1: an XML tag, comment or declaration longer than 4194304 bytes"}),
    [](const testing::TestParamInfo<refused_case> &i) { return std::string(i.param.name); });

// --- ECSV: the header's forms and what is refused --------------------------------------------

const std::string ecsv_rows = "\"Gaia DR3 4472832130942575872\"   269.44850252543836 "
                              "4.739420051112412 546.9759 -801.551 10362.394 -110.47  \n";

TEST(Ecsv, BlockAndWrappedMappingsAndRunsOfSpaces) {
  const prep_result want =
      run_on_text("designation,ra,dec,parallax,pmra,pmdec,radial_velocity\n" + csv_rows, "t.csv");
  ASSERT_EQ(want.status, 0);
  // The columns come as block mappings and as {...} mappings, one of them wrapped over two lines.
  // The comma and colon inside the quoted description, and those of the nested meta, must not
  // split a column's mapping. The list item under the final meta must not be taken for an eighth
  // column. The data row adds runs of spaces and spaces at its end.
  const std::string ecsv = "# %ECSV 1.0\n# ---\n# delimiter: ' '\n# datatype:\n"
                           "# -   name: designation\n#     datatype: string\n"
                           "# - {name: ra, unit: deg, datatype: float64, description: 'a long,\n"
                           "#     wrapped: text'}\n"
                           "# - {name: dec, datatype: float64, meta: {a: 1, b: [2, 3]}}\n"
                           "# - name: parallax\n#   datatype: float64\n"
                           "# - {name: pmra, datatype: float64}\n"
                           "# - {name: pmdec, datatype: float64}\n"
                           "# - {name: radial_velocity, datatype: float32}\n"
                           "# meta: !!omap\n# - {comments: [x]}\n"
                           "designation ra dec parallax pmra pmdec radial_velocity\n" +
                           ecsv_rows;
  const prep_result r = run_on_text(ecsv, "t.ecsv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want.out);
}

// Space-delimited rows read alike whether a line is split where it lies in the read block (a
// whole line ending in LF, no quote) or by the general route (CR LF, a quote, a line across two
// reads, one byte a read): runs of spaces, spaces before the first field and before the line end,
// as the CSV of the same rows.
TEST(Ecsv, SpaceDelimitedRowsReadAlikeOnEveryRoute) {
  // Five rows with the right seven fields in different spacing, and two with a wrong count, so
  // that the routes are compared in what they leave out as well as in their records.
  const char *rows[] = {"A 10.5 -20.25 3.5 1.25 -2.5 30",
                        "B   10.5  -20.25 3.5    1.25 -2.5 30",
                        "   C 10.5 -20.25 3.5 1.25 -2.5 30",
                        "D 10.5 -20.25 3.5 1.25 -2.5 30     ",
                        "  E  10.5  -20.25  3.5  1.25  -2.5  30  ",
                        "F 10.5 -20.25 3.5 1.25 -2.5",       // a field short
                        "G 10.5 -20.25 3.5 1.25 -2.5 30 7"}; // one too many
  std::string csv = "designation,ra,dec,parallax,pmra,pmdec,radial_velocity\n";
  std::string ecsv = "# %ECSV 1.0\n# ---\n# datatype:\n# - {name: designation, datatype: string}\n";
  for (const char *n : {"ra", "dec", "parallax", "pmra", "pmdec", "radial_velocity"})
    ecsv += std::string("# - {name: ") + n + ", datatype: float64}\n";
  ecsv += "designation ra dec parallax pmra pmdec radial_velocity\n";
  for (const char *row : rows) {
    std::string fields, field;
    // Turns a row into its CSV form. A field is added only if it has characters, so runs of spaces
    // and spaces at either end make no empty fields: "   C 10.5" becomes "C,10.5". The terminator
    // is handled like a space so that the last field is added before the loop ends.
    for (const char *c = row;; ++c) {
      if (*c == ' ' || *c == '\0') {
        if (!field.empty())
          fields += (fields.empty() ? "" : ",") + field;
        field.clear();
        if (*c == '\0')
          break;
      } else {
        field += *c;
      }
    }
    csv += fields + "\n";
  }
  const prep_result want = run_on_bytes(csv, "t.csv");
  ASSERT_EQ(want.status, 1) << want.err;
  auto rows_with = [&](const char *end, bool quoted) {
    std::string t = ecsv;
    for (const char *row : rows) {
      std::string r = row;
      // Quotes go round the name alone, and the spaces before it stay: "   C 10.5" becomes three
      // spaces, "C" in quotes, then the rest. One quote is enough to send the line by the general
      // route.
      if (quoted) {
        const std::size_t b = r.find_first_not_of(' '), e = r.find(' ', b);
        r = r.substr(0, b) + "\"" + r.substr(b, e - b) + "\"" + r.substr(e);
      }
      t += r + end;
    }
    return t;
  };
  struct route {
    const char *name;
    std::string bytes;
    std::size_t chunk;
  };
  // A chunk of 0 gives the source's bytes at once. The names and the values are the same in each
  // entry; line ends, quotes and read sizes are what differ.
  const route routes[] = {{"in the block", rows_with("\n", false), 0},
                          {"CR LF", rows_with("\r\n", false), 0},
                          {"a lone CR", rows_with("\r", false), 0},
                          {"quoted names", rows_with("\n", true), 0},
                          {"one byte a read", rows_with("\n", false), 1},
                          {"seven bytes a read", rows_with("\n", false), 7}};
  // The rows left out are named by their lines, the same on every route; the tallies as CSV's.
  const prep_result first = run_on_bytes(routes[0].bytes, "t.csv", routes[0].chunk);
  EXPECT_EQ(first.err.substr(first.err.find("tavrim-prep:")),
            want.err.substr(want.err.find("tavrim-prep:")));
  for (const route &r : routes) {
    SCOPED_TRACE(r.name);
    const prep_result got = run_on_bytes(r.bytes, "t.csv", r.chunk);
    EXPECT_EQ(got.status, want.status) << got.err;
    EXPECT_EQ(got.out, want.out);
    // The whole error text, line numbers included, must be the same, so CR LF has to count as one
    // line end and a lone CR as one too.
    EXPECT_EQ(got.err, first.err);
  }
}

class EcsvRefused : public testing::TestWithParam<refused_case> {};

TEST_P(EcsvRefused, StopsWithStatusTwoAndSaysWhy) {
  const prep_result r = run_on_bytes(GetParam().text, "t.ecsv");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(std::string("t.ecsv") + GetParam().message), std::string::npos) << r.err;
}

std::string ecsv_with(const std::string &top, const char *ra_type = "float64",
                      const char *header = nullptr) {
  std::string s = "# %ECSV 1.0\n# ---\n" + top + "# datatype:\n" +
                  "# - {name: designation, datatype: string}\n# - {name: ra, datatype: " + ra_type +
                  "}\n";
  for (const char *n : {"dec", "parallax", "pmra", "pmdec", "radial_velocity"})
    s += std::string("# - {name: ") + n + ", datatype: float64}\n";
  return s + (header ? header : "designation ra dec parallax pmra pmdec radial_velocity") + "\n" +
         ecsv_rows;
}

// In the case whose names differ, 'ra' and 'dec' have changed places. Both are float64 and their
// values would read as numbers either way, so the names are the one sign that the two headers
// disagree.
INSTANTIATE_TEST_SUITE_P(
    Faults, EcsvRefused,
    testing::Values(
        refused_case{"Version", "# %ECSV 2.0\n# ---\n",
                     ":1: ECSV header: version '2.0'; versions 1.0 and 0.9 are read"},
        refused_case{"NoSeparator", "# %ECSV 1.0\n# datatype:\n",
                     ":2: ECSV header: no '---' after the version line"},
        refused_case{"NoDatatypes", "# %ECSV 1.0\n# ---\n# schema: astropy-2.0\nra\n",
                     ":1: ECSV header: no datatype list of the columns"},
        refused_case{"Delimiter", ecsv_with("# delimiter: '|'\n"),
                     ":3: ECSV header: delimiter '|'; a space or a comma is read"},
        refused_case{"StringForANumber", ecsv_with("", "string"),
                     ":5: ECSV header: column 'ra' holds string; a number is wanted"},
        refused_case{"Subtype", ecsv_with("", "string, subtype: 'float64[2]'"),
                     ":5: ECSV header: column 'ra' holds string with a subtype"},
        refused_case{"HeaderLineDiffers",
                     ecsv_with("", "float64",
                               "designation dec ra parallax pmra pmdec "
                               "radial_velocity"),
                     ":11: field 2 is 'dec', the ECSV header's column 'ra'"},
        refused_case{"HeaderLineShort", ecsv_with("", "float64", "designation ra"),
                     ":11: the header line names 2 columns, the ECSV header 7"},
        refused_case{"MappingNotClosed",
                     "# %ECSV 1.0\n# ---\n# datatype:\n# - {name: ra, datatype: float64\n",
                     ":4: ECSV header: a column's mapping {...} not closed"},
        refused_case{"ColumnWithoutType", "# %ECSV 1.0\n# ---\n# datatype:\n# - {name: ra}\n",
                     ":4: ECSV header: a column without its name or datatype"}),
    [](const testing::TestParamInfo<refused_case> &i) { return std::string(i.param.name); });

// --- the parallax zero point -----------------------------------------------------------------

double record_parallax(const std::string &out) {
  // Passes three spaces, after the name, right ascension and declination, and reads the fourth
  // field, where strtod stops at the next space. This needs a record whose fields are parted by
  // single spaces.
  std::size_t at = 0;
  for (int k = 0; k < 3; ++k)
    at = out.find(' ', at) + 1;
  return std::strtod(out.c_str() + at, nullptr);
}

// The parallax used is the catalogue's minus the offset: Gaia DR3's zero point of -0.017 mas
// makes Barnard's Star's 546.9759 mas into 546.9929 mas (the record's parallax, in arcseconds
// at B1950, grows by about 1.7e-5", less 0.8 % as the star was farther then); in binary
// fractions the sums are exact, and the record is that of the row that has the corrected value.
TEST(ParallaxOffset, IsSubtractedBeforeTheChecks) {
  const std::string header = "designation,ra,dec,parallax,pmra,pmdec,radial_velocity\n";
  auto row = [](const char *parallax) {
    return std::string("S,269.44850252543836,4.739420051112412,") + parallax +
           ",-801.551,10362.394,-110.47\n";
  };
  const prep_result plain = run_on_text(header + row("546.9759"), "a.csv");
  const prep_result zero_point =
      run_on_text(header + row("546.9759"), "b.csv", {"--parallax-offset", "-0.017"});
  const prep_result corrected = run_on_text(header + row("546.9929"), "c.csv");
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(zero_point.status, 0) << zero_point.err;
  // The tolerance has room for the 0.8 %, which is 1.4e-7 of the 1.7e-5, but not for an offset
  // added instead of subtracted, which would make the difference negative.
  EXPECT_NEAR(record_parallax(zero_point.out) - record_parallax(plain.out), 1.7e-5, 0.2e-6);
  // Near and not equal: 546.9759, 0.017 and 546.9929 have no exact binary form, so the subtraction
  // may miss the corrected value in its last bits. The next check uses 546 + 125/128 and 3/128,
  // whose sum is exactly 547, and can therefore compare the text of the records.
  EXPECT_NEAR(record_parallax(zero_point.out), record_parallax(corrected.out), 1e-15);
  EXPECT_EQ(
      run_on_text(header + row("546.9765625"), "d.csv", {"--parallax-offset", "-0.0234375"}).out,
      run_on_text(header + row("547"), "e.csv").out);

  // The checks see the corrected parallax: 0.01 mas less 0.02 is negative; 10000.01 mas less
  // 0.02 is within the bound; -500 mas less -1000 is positive.
  struct check_case {
    // Kept as text because one goes into the CSV row and the other onto the command line, as a
    // user would write them.
    const char *parallax, *offset;
    const char *left_out; // the reason, or null for a record
  } cases[] = {{"0.01", "0.02", "a parallax that is zero or negative"},
               {"10000.01", "0.02", nullptr},
               {"-500", "-1000", nullptr},
               {"10000.01", "0", "a parallax over 10000 mas"}};
  // The corrected values are -0.01, 9999.99, 500 and 10000.01 mas. The second and fourth cases
  // have the same catalogue parallax, so the offset alone decides between a record and a refusal.
  for (const check_case &c : cases) {
    const prep_result r =
        run_on_text(header + row(c.parallax), "f.csv", {"--parallax-offset", c.offset});
    EXPECT_EQ(r.status, c.left_out ? 1 : 0) << c.parallax << " " << c.offset << "\n" << r.err;
    if (c.left_out) {
      EXPECT_NE(r.err.find(c.left_out), std::string::npos) << r.err;
    }
  }
}

TEST(ParallaxOffset, NeedsAFiniteNumber) {
  // "nan" and "inf" are numbers to the C library's conversion, and "0.017mas" starts with one, so
  // the parser has to check for a finite value and for text left over. The empty string is a value
  // that was given, and gets this message and not the one for a missing value.
  for (const char *v : {"x", "", "nan", "inf", "0.017mas"}) {
    const char *argv[] = {"tavrim-prep", "--parallax-offset", v, "t.csv"};
    tavrim_prep::prep_options o;
    std::string message;
    EXPECT_FALSE(tavrim_prep::parse_arguments(4, argv, o, message)) << v;
    EXPECT_NE(message.find("--parallax-offset needs a number of mas"), std::string::npos)
        << message;
  }
  // The option comes last with nothing after it, which is a different error from a value that is
  // no number. The count passed is the array's exact length, as no null pointer follows the last
  // argument.
  const char *argv[] = {"tavrim-prep", "t.csv", "--parallax-offset"};
  tavrim_prep::prep_options o;
  std::string message;
  EXPECT_FALSE(tavrim_prep::parse_arguments(3, argv, o, message));
  EXPECT_EQ(message, "--parallax-offset needs a value");
}

} // namespace
