// tavrim-prep on several threads: for every table, thread count and block size, the records, the
// report of rows left out, the order of the two, the status and the cut of a failing output are
// those of one thread.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fitsio.h>
#include <gtest/gtest.h>

#include "prep/byte_source.h"
#include "prep/catalogue.h"
#include "prep/prep.h"
#include "prep_run.h"
#include "support/run_program.h"

namespace {

using tavrim_test::gzip;
using tavrim_test::slurp;
using tavrim_test::temp_dir;
using tavrim_test::write_file;

// One run of the library on a file: out and err as the program has them, or one stream for both
// (the order of records and report lines, as a terminal or 2>&1 shows them).
struct run_result {
  int status = -1;
  std::string out, err;
};

// The sizes of a threaded run's blocks: rows (tables read by rows, and with draws) and bytes
// (text tables), from a row or a few bytes a block to the defaults.
struct block_size {
  std::size_t rows, bytes;
};
const block_size block_sizes[] = {{1, 1}, {2, 5}, {3, 13}, {7, 64}, {64, 300}, {0, 0}};

std::string describe(int threads, block_size block) {
  return std::to_string(threads) + " threads, blocks of " + std::to_string(block.rows) + " rows, " +
         std::to_string(block.bytes) + " bytes";
}

run_result run(const std::string &path, int threads, block_size block, bool one_stream,
               std::vector<const char *> args = {}) {
  tavrim_prep::prep_options o = tavrim_test::options_for(path, args);
  o.threads = threads;
  o.block_rows = block.rows;
  o.block_bytes = block.bytes;
  std::FILE *out = std::tmpfile();
  std::FILE *err = one_stream ? out : std::tmpfile();
  run_result r;
  r.status = tavrim_prep::run_prep(o, out, err);
  r.out = slurp(out);
  if (!one_stream)
    r.err = slurp(err);
  return r;
}

// A row of usable values, different for each i.
std::string good_row(int i) {
  char text[200];
  std::snprintf(text, sizeof text, "Star_%d,%.9f,%.9f,%.4f,%.3f,%.3f,%.2f\n", i,
                std::fmod(13.7 * i, 360.0), std::fmod(7.3 * i, 170.0) - 85.0, 1.0 + 0.37 * i,
                -40.0 + 1.1 * i, 25.0 - 0.7 * i, -60.0 + 0.9 * i);
  return text;
}

const std::string header = "designation,ra,dec,parallax,pmra,pmdec,radial_velocity\n";

// A table of n rows with rows left out, for several reasons, at the given places: at and around
// the edges of blocks of 1, 2, 3, 7 and 64 rows, the first of each reason among them (the report
// names only that one).
std::string table(int n, const std::vector<std::pair<int, std::string>> &bad) {
  std::string t = header;
  for (int i = 0; i < n; ++i) {
    std::string row = good_row(i);
    for (const auto &b : bad)
      if (b.first == i)
        row = b.second;
    t += row;
  }
  return t;
}

const std::vector<std::pair<int, std::string>> mixed_faults = {
    {0, "First,10,20,-1,0,0,0\n"},                    // a negative parallax, in the first row
    {6, "Sixth,10,20,5,0\n"},                         // a field count, at a block's end
    {7, "Seventh,10,,5,0,0,0\n"},                     // a missing value, at the next's start
    {13, "Thirteenth,10,95,5,0,0,0\n"},               // a declination, at an end
    {14, "Fourteenth,10,20,5,x,0,0\n"},               // not a number
    {63, "Late,10,20,-2,0,0,0\n"},                    // a reason seen before
    {64, "Later,10,20,20000,0,0,0\n"},                // a parallax over the limit
    {199, ",10,20,5,0,0,0\n"},                        // a missing name, in the last row
    {150, "\"Quoted, with a comma\",10,20,5,0,0,0\n"} // written
};

// A FITS table of n stars; each seventh row has a null parallax (left out as missing), row 12 a
// declination beyond the pole.
void write_fits(const std::string &path, int n) {
  fitsfile *f = nullptr;
  int status = 0;
  const char *names[] = {"designation",    "ra", "dec", "parallax", "pmra", "pmdec",
                         "radial_velocity"};
  const char *forms[] = {"16A", "D", "D", "D", "D", "D", "D"};
  fits_create_file(&f, ("!" + path).c_str(), &status);
  fits_create_tbl(f, BINARY_TBL, 0, 7, const_cast<char **>(names), const_cast<char **>(forms),
                  nullptr, "stars", &status);
  for (int i = 0; i < n; ++i) {
    const LONGLONG r = i + 1;
    std::string name = "Star_" + std::to_string(i);
    char *p = name.data();
    fits_write_col(f, TSTRING, 1, r, 1, 1, &p, &status);
    double v[6] = {std::fmod(13.7 * i, 360.0),
                   std::fmod(7.3 * i, 170.0) - 85.0,
                   1.0 + 0.37 * i,
                   -40.0 + 1.1 * i,
                   25.0 - 0.7 * i,
                   -60.0 + 0.9 * i};
    if (i % 7 == 3)
      v[2] = NAN;
    if (i == 12)
      v[1] = 91;
    for (int c = 0; c < 6; ++c)
      fits_write_col(f, TDOUBLE, c + 2, r, 1, 1, &v[c], &status);
  }
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
}

struct table_case {
  const char *name;
  std::string file; // under the test's directory
  std::string bytes;
  int expected_status;
  std::vector<const char *> args = {};
};

void PrintTo(const table_case &c, std::ostream *os) { *os << c.name; }

class ThreadedRun : public testing::TestWithParam<table_case> {};

TEST_P(ThreadedRun, GivesTheBytesAndStatusOfOneThread) {
  const std::string dir = temp_dir("threads");
  const std::string path = dir + "/" + GetParam().file;
  if (GetParam().file == "t.fits")
    write_fits(path, 200);
  else
    write_file(path, GetParam().bytes);
  for (bool one_stream : {false, true}) {
    const run_result one = run(path, 1, {0, 0}, one_stream, GetParam().args);
    EXPECT_EQ(one.status, GetParam().expected_status) << one.err << one.out;
    for (int threads : {2, 3, 8})
      for (const block_size block : block_sizes) {
        SCOPED_TRACE(describe(threads, block) + (one_stream ? ", one stream" : ""));
        const run_result many = run(path, threads, block, one_stream, GetParam().args);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
      }
  }
}

// A table with the draws' columns (one correlation column absent: taken as zero, said once) of n
// rows, each a star with its errors, and at the given places rows whose draws are partly or
// wholly left out, or that are left out for their errors.
const std::string draws_header = "designation,ra,dec,parallax,pmra,pmdec,radial_velocity,"
                                 "parallax_error,pmra_error,pmdec_error,radial_velocity_error,"
                                 "parallax_pmra_corr,pmra_pmdec_corr\n";

std::string draws_row(int i) {
  char text[300];
  std::snprintf(
      text, sizeof text, "Star_%d,%.9f,%.9f,%.4f,%.3f,%.3f,%.2f,%.3f,%.3f,%.3f,%.2f,%.2f,%.2f\n", i,
      std::fmod(13.7 * i, 360.0), std::fmod(7.3 * i, 170.0) - 85.0, 1.0 + 0.37 * i, -40.0 + 1.1 * i,
      25.0 - 0.7 * i, -60.0 + 0.9 * i, 0.02 + 0.001 * i, 0.03, 0.04, 1.5, 0.1, -0.2);
  return text;
}

std::string draws_table(int n, const std::vector<std::pair<int, std::string>> &bad) {
  std::string t = draws_header;
  for (int i = 0; i < n; ++i) {
    std::string row = draws_row(i);
    for (const auto &b : bad)
      if (b.first == i)
        row = b.second;
    t += row;
  }
  return t;
}

const std::vector<std::pair<int, std::string>> draws_faults = {
    {0, "Near0,10,20,0.05,1,2,3,0.05,0.1,0.1,1,0,0\n"}, // some draws left out, first row
    {2, "Zero,10,20,5,1,2,3,0,0.1,0.1,1,0,0\n"},        // an error of zero
    {3, "Near3,10,20,0.02,1,2,3,0.05,0.1,0.1,1,0,0\n"}, // some draws left out again
    {6, "Wide,10,20,1e-6,1,2,3,1e7,0.1,0.1,1,0,0\n"},   // nearly every draw left out
    {7, "Corr,10,20,5,1,2,3,0.1,0.1,0.1,1,1.5,0\n"},    // a correlation beyond one
    {8, "Blank,10,20,5,1,2,3,0.1,,0.1,1,0,0\n"},        // an error missing
    {13, "Cov,10,20,5,1,2,3,0.1,0.1,0.1,1,0.9999999,-0.9999999\n"}, // no covariance matrix
    {14, "Wide2,10,20,1e-6,1,2,3,1e7,0.1,0.1,1,0,0\n"},             // every draw left out, likely
    {20, "Minus,10,20,-1,1,2,3,0.1,0.1,0.1,1,0,0\n"},               // the row's own parallax
    {21, "Near21,10,20,0.03,1,2,3,0.05,0.1,0.1,1,0,0\n"}};          // some draws left out

// An ECSV table, space-delimited, with rows left out at the edges of small blocks.
std::string ecsv_table() {
  std::string t = "# %ECSV 1.0\n# ---\n# datatype:\n# - {name: designation, datatype: string}\n";
  for (const char *c : {"ra", "dec", "parallax", "pmra", "pmdec", "radial_velocity"})
    t += std::string("# - {name: ") + c + ", datatype: float64}\n";
  t += "designation ra dec parallax pmra pmdec radial_velocity\n";
  for (int i = 0; i < 100; ++i) {
    std::string row = good_row(i);
    for (char &c : row)
      if (c == ',')
        c = ' ';
    if (i == 6)
      row = "Short 10 20\n";
    else if (i == 7)
      row = "  Spaced    10  20  -1   0 0  0   \n";
    else if (i == 13)
      row = "\"Quoted name\" 10 95 5 0 0 0\n";
    else if (i == 50)
      row = "\"Quoted, kept\"  10  20  5  0  0  0\r\n";
    t += row;
  }
  return t;
}

// A VOTable of TABLEDATA rows, rows named by their number, with nulls and faults at block edges.
std::string votable_table() {
  std::string t = "<?xml version=\"1.0\"?>\n<VOTABLE><RESOURCE><TABLE>\n"
                  "<FIELD name=\"designation\" datatype=\"char\" arraysize=\"*\"/>\n";
  for (const char *c : {"ra", "dec", "parallax", "pmra", "pmdec", "radial_velocity"})
    t += std::string("<FIELD name=\"") + c + "\" datatype=\"double\"/>\n";
  t += "<DATA><TABLEDATA>\n";
  for (int i = 0; i < 100; ++i) {
    double v[6] = {std::fmod(13.7 * i, 360.0),
                   std::fmod(7.3 * i, 170.0) - 85.0,
                   1.0 + 0.37 * i,
                   -40.0 + 1.1 * i,
                   25.0 - 0.7 * i,
                   -60.0 + 0.9 * i};
    std::string row =
        "<TR><TD>" + (i == 20 ? std::string() : "Star_" + std::to_string(i)) + "</TD>";
    for (int c = 0; c < 6; ++c) {
      char text[40];
      std::snprintf(text, sizeof text, "%.9g", v[c]);
      row += "<TD>" + (i == 6 && c == 2 ? std::string() : std::string(text)) + "</TD>";
    }
    if (i == 7)
      row = "<TR><TD>Neg</TD><TD>1</TD><TD>2</TD><TD>-3</TD><TD>0</TD><TD>0</TD><TD>0</TD>";
    if (i == 13)
      row = "<TR><TD>NaN</TD><TD>1</TD><TD>2</TD><TD>NaN</TD><TD>0</TD><TD>0</TD><TD>0</TD>";
    t += row + "</TR>\n";
  }
  return t + "</TABLEDATA></DATA></TABLE></RESOURCE></VOTABLE>\n";
}

std::string quote_never_closed() {
  std::string t = table(40, mixed_faults);
  return t + "\"Open,10,20,5,0,0,0\n" + good_row(41);
}

std::string many_rows(int n) {
  std::string t = header;
  for (int i = 0; i < n; ++i)
    t += good_row(i);
  return t;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ThreadedRun,
    testing::Values(
        table_case{"FaultsAtBlockEdges", "t.csv", table(200, mixed_faults), 1},
        table_case{"EveryRowWritten", "t.csv", many_rows(5000), 0},
        table_case{"EveryRowLeftOut", "t.csv", header + std::string(30, '\n') + "a,1\nb,2\n", 1},
        table_case{"OnlyAHeader", "t.csv", header, 0},
        table_case{"Gzip", "t.csv.gz", gzip(table(200, mixed_faults)), 1},
        // A table that breaks off: the rows before the fault are written, its message follows.
        table_case{"QuoteNeverClosed", "t.csv", quote_never_closed(), 2},
        table_case{"GzipCutShort", "t.gz",
                   [] {
                     const std::string gz = gzip(many_rows(3000));
                     return gz.substr(0, gz.size() / 2);
                   }(),
                   2},
        table_case{"Fits", "t.fits", "", 1}, table_case{"Ecsv", "t.ecsv", ecsv_table(), 1},
        table_case{"VOTable", "t.xml", votable_table(), 1},
        // With draws: rows whose draws are left out in part or whole, rows left out for their
        // errors, at block edges; a block of 2048 records divided by the draws (more draws a row
        // than that run on one thread, whose bytes the threaded ones must equal).
        table_case{"OneDraw", "t.csv", draws_table(30, draws_faults), 1, {"--draws", "1"}},
        table_case{"ThreeDraws",
                   "t.csv",
                   draws_table(30, draws_faults),
                   1,
                   {"--draws", "3", "--seed", "7", "--parallax-offset", "-0.017"}},
        table_case{"FiftyDraws",
                   "t.csv",
                   draws_table(60, draws_faults),
                   1,
                   {"--draws", "50", "--seed", "18446744073709551615"}},
        table_case{
            "DrawsAboveABlock", "t.csv", draws_table(8, draws_faults), 1, {"--draws", "2100"}},
        table_case{"DrawsEveryRowWritten", "t.csv", draws_table(300, {}), 0, {"--draws", "20"}}),
    [](const testing::TestParamInfo<table_case> &i) { return std::string(i.param.name); });

// An output that takes the first `room` bytes and then fails, as a disk that fills up.
struct failing_sink {
  std::string taken;
  std::size_t room = 0;
};

ssize_t sink_write(void *cookie, const char *buf, size_t n) {
  failing_sink &s = *static_cast<failing_sink *>(cookie);
  if (s.taken.size() >= s.room) {
    errno = ENOSPC;
    return -1;
  }
  const std::size_t k = std::min(n, s.room - s.taken.size());
  s.taken.append(buf, k);
  return static_cast<ssize_t>(k);
}

run_result run_into_full_disk(const std::string &path, int threads, block_size block,
                              std::size_t room, std::vector<const char *> args = {}) {
  std::vector<const char *> argv{"tavrim-prep"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path.c_str());
  tavrim_prep::prep_options o;
  std::string message;
  EXPECT_TRUE(tavrim_prep::parse_arguments(static_cast<int>(argv.size()), argv.data(), o, message))
      << message;
  o.threads = threads;
  o.block_rows = block.rows;
  o.block_bytes = block.bytes;
  failing_sink sink;
  sink.room = room;
  cookie_io_functions_t io{};
  io.write = sink_write;
  std::FILE *out = ::fopencookie(&sink, "w", io);
  std::FILE *err = std::tmpfile();
  run_result r;
  r.status = tavrim_prep::run_prep(o, out, err);
  std::fclose(out);
  r.out = sink.taken;
  r.err = slurp(err);
  return r;
}

// The output fails at its first byte, inside the first 64 KiB written, exactly at its end, or
// later: the records up to the cut, one message, status 2, and no row read beyond the cut
// reported (the left-out rows after it are not named).
TEST(ThreadedRun, AFailingOutputIsCutWhereOneThreadCutsIt) {
  const std::string dir = temp_dir("threads");
  std::vector<std::pair<int, std::string>> bad = mixed_faults;
  bad.emplace_back(4500, "Beyond,10,20,5,inf,0,0\n"); // not finite, after the cuts
  write_file(dir + "/t.csv", table(6000, bad));
  for (std::size_t room : {std::size_t{0}, std::size_t{1000}, std::size_t{65536},
                           std::size_t{70000}, std::size_t{200000}}) {
    const run_result one = run_into_full_disk(dir + "/t.csv", 1, {0, 0}, room);
    EXPECT_EQ(one.status, 2);
    EXPECT_EQ(one.out.size(), room);
    EXPECT_EQ(one.err.find("not finite"), std::string::npos) << one.err;
    EXPECT_NE(one.err.find("tavrim-prep: standard output: write error: "), std::string::npos);
    for (int threads : {2, 3, 8})
      for (const block_size block :
           {block_size{1, 1}, block_size{7, 13}, block_size{0, 300}, block_size{0, 0}}) {
        SCOPED_TRACE(std::to_string(room) + " bytes of room, " + describe(threads, block));
        const run_result many = run_into_full_disk(dir + "/t.csv", threads, block, room);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
      }
  }
}

// With draws the output fails inside a row's records, the row's first 64 KiB, at its end, or in
// a later row: the same cut, message and status, and no draws' tally after the write error.
TEST(ThreadedRun, AFailingOutputOfDrawsIsCutWhereOneThreadCutsIt) {
  const std::string dir = temp_dir("threads");
  write_file(dir + "/t.csv", draws_table(12, draws_faults));
  const std::vector<const char *> args = {"--draws", "1500"};
  for (std::size_t room : {std::size_t{0}, std::size_t{5000}, std::size_t{65536},
                           std::size_t{200000}, std::size_t{700000}}) {
    const run_result one = run_into_full_disk(dir + "/t.csv", 1, {0, 0}, room, args);
    EXPECT_EQ(one.status, 2);
    EXPECT_EQ(one.out.size(), room);
    EXPECT_EQ(one.err.find("draws left out:"), std::string::npos) << one.err;
    for (int threads : {2, 3})
      for (const block_size block : {block_size{1, 0}, block_size{2, 0}, block_size{0, 0}}) {
        SCOPED_TRACE(std::to_string(room) + " bytes of room, " + describe(threads, block));
        const run_result many = run_into_full_disk(dir + "/t.csv", threads, block, room, args);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
      }
  }
}

// --threads: a count, or 0 and auto for the cores the process may use; anything else is a usage
// error that names the value.
TEST(ThreadsOption, TakesACountOrAutoAndRefusesTheRest) {
  struct option_case {
    const char *value;
    int threads; // -1: refused
  };
  const option_case cases[] = {{"1", 1},     {"2", 2},   {"8", 8},   {"256", 256},
                               {"257", -1},  {"-1", -1}, {"", -1},   {"2x", -1},
                               {"four", -1}, {" 4", -1}, {"+4", -1}, {"99999999999", -1},
                               {"0", 0},     {"auto", 0}};
  for (const option_case &c : cases) {
    SCOPED_TRACE(std::string("--threads '") + c.value + "'");
    const char *argv[] = {"tavrim-prep", "--threads", c.value, "t.csv"};
    tavrim_prep::prep_options o;
    std::string message;
    const bool taken = tavrim_prep::parse_arguments(4, argv, o, message);
    EXPECT_EQ(taken, c.threads >= 0) << message;
    if (c.threads > 0) {
      EXPECT_EQ(o.threads, c.threads);
    } else if (c.threads == 0) { // the cores this process may use: at least one, and the bound
      EXPECT_TRUE(o.threads >= 1 && o.threads <= tavrim_prep::max_threads) << o.threads;
    } else {
      EXPECT_NE(message.find(std::string("'") + c.value + "'"), std::string::npos) << message;
    }
  }
  tavrim_prep::prep_options defaults;
  EXPECT_EQ(defaults.threads, 1);
}

// The bytes of a table given in reads of at most chunk bytes (0: as many as asked), and at byte
// `cut` a read error or memory that runs out (cut beyond the bytes: none).
class breaking_source final : public tavrim_prep::byte_source {
public:
  breaking_source(std::string bytes, std::size_t chunk, std::size_t cut, bool memory)
      : byte_source("t.csv"), bytes_(std::move(bytes)), chunk_(chunk), cut_(cut), memory_(memory) {}

private:
  std::size_t read_more(char *buf, std::size_t n) override {
    if (at_ == cut_) {
      if (memory_)
        throw std::bad_alloc();
      throw tavrim_prep::catalogue_error("t.csv: read error: Input/output error");
    }
    std::size_t k = std::min({n, bytes_.size() - at_, cut_ - at_});
    if (chunk_ > 0)
      k = std::min(k, chunk_);
    bytes_.copy(buf, k, at_);
    at_ += k;
    return k;
  }
  std::string bytes_;
  std::size_t chunk_, cut_;
  bool memory_;
  std::size_t at_ = 0;
};

run_result run_source(const std::string &bytes, int threads, block_size block, std::size_t chunk,
                      std::size_t cut = std::string::npos, bool memory = false) {
  tavrim_prep::prep_options o = tavrim_test::options_for("t.csv", {});
  o.threads = threads;
  o.block_rows = block.rows;
  o.block_bytes = block.bytes;
  std::FILE *out = std::tmpfile();
  std::FILE *err = std::tmpfile();
  run_result r;
  r.status = tavrim_prep::run_prep(o, out, err,
                                   std::make_unique<breaking_source>(bytes, chunk, cut, memory));
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Rows whose bytes make a block's cut hard to find: quoted fields over several lines (LF, CR LF,
// a lone CR) with commas and doubled quotes, quotes that are a field's text, lone CRs and CR
// LFs as line ends, empty lines; a few rows left out among them.
std::string awkward_rows() {
  return "\"Two\nlines\",10,20,5,1,2,3\r\n"
         "\"Comma, \"\"quoted\"\"\",11,21,6,1,2,3\r"
         "Odd\"quote,12,22,7,1,2,3\n"
         "Star, \"spaced,13,23,8,1,2,3\n" // a quote after a space is text: 8 fields
         "\"CR\rinside\",\"14\",\"24\",9,1,2,3\r\r\n"
         "\n\r\n\r"
         "\"\"\"\",15,25,10,1,2,3\n"
         "\"Empty quotes\",\"\",26,11,1,2,3\n"
         "Plain,17,27,13,1,2,3\r\n"
         "Trailing,18,28,14,1,2,3,\r\n" // an empty field before a CR LF: 8 fields
         "Last,16,-95,12,1,2,3\r";
}

std::string csv_of(const std::string &rows, int copies) {
  std::string t = header;
  for (int i = 0; i < copies; ++i)
    t += good_row(i) + rows;
  return t;
}

// Space-delimited ECSV with blanks before fields and lines of blanks alone, quoted names with
// spaces and doubled quotes, CR LF and lone CR line ends.
std::string awkward_ecsv() {
  std::string t = "# %ECSV 1.0\n# ---\n# datatype:\n# - {name: designation, datatype: string}\n";
  for (const char *c : {"ra", "dec", "parallax", "pmra", "pmdec", "radial_velocity"})
    t += std::string("# - {name: ") + c + ", datatype: float64}\n";
  t += "designation ra dec parallax pmra pmdec radial_velocity\n";
  for (int i = 0; i < 20; ++i)
    t += "  \"Name " + std::to_string(i) + "\"  10 20   5 1 2 3  \n     \r\n" +
         "\"Say \"\"hi\"\"\" 10 20 5 1 2 3\r\"Two\nlines\" 10 20 5 1 2 -3\n" +
         "Quote\"in 10 20 5 1 2 3\n \"\" 10 20 5 1 2 3\r\nPlain 10 20 5 1 2 3   \r\n";
  return t;
}

struct text_case {
  const char *name;
  std::string bytes;
  int expected_status;
  bool small_reads = true; // reads of a byte or a few (else of 4 KiB): the table is small
};

void PrintTo(const text_case &c, std::ostream *os) { *os << c.name; }

class TextBlocks : public testing::TestWithParam<text_case> {};

// Blocks of a text table's bytes cut where rows end, whatever the reads give: the records, the
// report with its lines, the message of a row refused and the status of one thread.
TEST_P(TextBlocks, CutWhereRowsEnd) {
  const std::string &bytes = GetParam().bytes;
  const run_result one = run_source(bytes, 1, {0, 0}, 0);
  EXPECT_EQ(one.status, GetParam().expected_status) << one.err;
  if (GetParam().small_reads) { // a line whole in the read block, and read a byte at a time
    const run_result general = run_source(bytes, 1, {0, 0}, 1);
    EXPECT_EQ(general.status, one.status);
    EXPECT_EQ(general.out, one.out);
    EXPECT_EQ(general.err, one.err);
  }
  const std::vector<std::size_t> chunks =
      GetParam().small_reads ? std::vector<std::size_t>{1, 7, 0} : std::vector<std::size_t>{4096};
  for (std::size_t chunk : chunks)
    for (int threads : {2, 3})
      for (const block_size b : {block_size{0, 1}, block_size{1, 2}, block_size{2, 5},
                                 block_size{0, 13}, block_size{3, 64}, block_size{0, 0}}) {
        SCOPED_TRACE(describe(threads, b) + ", reads of " + std::to_string(chunk));
        const run_result many = run_source(bytes, threads, b, chunk);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
      }
}

std::string with_row(int before, const std::string &row, int after) {
  std::string t = header;
  for (int i = 0; i < before + after; ++i)
    t += (i == before ? row : "") + good_row(i);
  return t;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TextBlocks,
    testing::Values(
        text_case{"AwkwardRows", csv_of(awkward_rows(), 12), 1},
        text_case{"ByteOrderMarkNoFinalLineEnd",
                  "\xEF\xBB\xBF" + many_rows(30) + "Last,1,2,3,4,5,6", 0},
        text_case{"Ecsv", awkward_ecsv(), 1},
        // Rows longer than a block grows to (a long name, left out; a quoted one over lines):
        // read by the reading thread from there on.
        text_case{"LongRows",
                  with_row(9, std::string(3000, 'n') + ",1,2,3,4,5,6\n", 9) + "\"" +
                      std::string(5000, 'q') + "\n\"\"\",1,2,3,4,5,6\n" + csv_of(awkward_rows(), 3),
                  1},
        // Rows that end the reading, after the rows before them.
        text_case{"TextAfterAClosingQuote", with_row(25, "\"Name\"x,1,2,3,4,5,6\n", 5), 2},
        text_case{"QuoteNeverClosed", csv_of(awkward_rows(), 4) + "\"Open,1,2,3,4,5,6\n", 2},
        text_case{"FieldTooLong", with_row(7, std::string((1 << 20) + 1, '9') + ",1\n", 3), 2,
                  false},
        text_case{"QuotedFieldTooLong",
                  with_row(7, "\"" + std::string((1 << 20) + 1, '\n') + "\",1\n", 3), 2, false},
        text_case{"TooManyFields", with_row(40, std::string(65536, ',') + "\n", 3), 2, false}),
    [](const testing::TestParamInfo<text_case> &i) { return std::string(i.param.name); });

// A read error or memory that runs out at any byte of a text table: the rows whose ends were
// read before it (a row ending in a CR, or in a quote, waits for the byte after), then the
// message, as on one thread.
TEST(TextBlocks, AReadThatFailsEndsTheRowsWhereOneThreadEndsThem) {
  const std::string bytes = csv_of(awkward_rows(), 2);
  for (bool memory : {false, true})
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      const run_result one = run_source(bytes, 1, {0, 0}, 5, cut, memory);
      EXPECT_EQ(one.status, 2);
      const std::pair<int, block_size> runs[] = {{2, {0, 1}}, {2, {2, 13}}, {3, {0, 0}}};
      for (const auto &[threads, b] : runs) {
        SCOPED_TRACE(describe(threads, b) + ", fails at byte " + std::to_string(cut) +
                     (memory ? " (memory)" : ""));
        const run_result many = run_source(bytes, threads, b, 5, cut, memory);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
      }
    }
}

} // namespace
