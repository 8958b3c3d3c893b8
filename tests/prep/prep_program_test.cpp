// The tavrim-prep program itself, run by a shell as a user runs it: a catalogue from a file, a
// pipe, standard input, a process substitution, gzip-compressed or not; tables and outputs that
// must end with a message and a status other than 0; rows whose conversion means nothing.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fitsio.h>
#include <gtest/gtest.h>

#include "prep/prep.h"
#include "prep_run.h"
#include "support/run_program.h"

namespace {

using tavrim_test::gzip;
using tavrim_test::read_file;
using tavrim_test::write_file;

using tavrim_test::temp_dir;

struct program_result {
  int status = -1; // the exit status, or 128 + the signal
  std::string out, err;
};

// Runs a bash script in dir with $PREP the program; its standard output and error are kept.
program_result run_script(const std::string &dir, const std::string &script) {
  const std::string out = dir + "/stdout", err = dir + "/stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("PREP", TAVRIM_PREP_EXE, 1);
    if (::chdir(dir.c_str()) != 0)
      ::_exit(127);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
      ::_exit(127);
    ::execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  int w = 0;
  ::waitpid(pid, &w, 0);
  program_result r;
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

std::string lone_cr(const std::string &s) {
  std::string o = s;
  for (char &c : o)
    if (c == '\n')
      c = '\r';
  return o;
}

const std::string header = "designation,ra,dec,parallax,pmra,pmdec,radial_velocity\n";
const std::string rows = "Barnard,269.44850252543836,4.739420051112412,546.9759,-801.551,"
                         "10362.394,-110.47\n"
                         "Proxima,217.39232147200883,-62.67607511676666,768.0665,-3781.741,"
                         "769.465,-22.4\n";

// The two stars' records from the table as a plain file: what every other form must give.
const std::string &canonical() {
  static const std::string out = [] {
    const std::string dir = temp_dir();
    write_file(dir + "/t.csv", header + rows);
    return run_script(dir, "\"$PREP\" t.csv").out;
  }();
  return out;
}

TEST(ProgramInput, TheTableAsAPlainFile) {
  const std::string &c = canonical();
  EXPECT_EQ(c.rfind("Barnard 17.92297", 0), 0u) << c;
  EXPECT_NE(c.find("\nProxima 14.43860"), std::string::npos) << c;
  EXPECT_EQ(c.back(), '\n');
}

// A FITS table of the same two stars (designation a string column, the rest doubles).
std::string fits_table(const std::string &dir) {
  const std::string path = dir + "/made.fits";
  fitsfile *f = nullptr;
  int status = 0;
  const char *names[] = {"designation",    "ra", "dec", "parallax", "pmra", "pmdec",
                         "radial_velocity"};
  const char *forms[] = {"16A", "D", "D", "D", "D", "D", "D"};
  fits_create_file(&f, path.c_str(), &status);
  fits_create_tbl(f, BINARY_TBL, 0, 7, const_cast<char **>(names), const_cast<char **>(forms),
                  nullptr, "stars", &status);
  const char *star[2] = {"Barnard", "Proxima"};
  const double v[2][6] = {
      {269.44850252543836, 4.739420051112412, 546.9759, -801.551, 10362.394, -110.47},
      {217.39232147200883, -62.67607511676666, 768.0665, -3781.741, 769.465, -22.4}};
  for (LONGLONG r = 1; r <= 2; ++r) {
    char *name = const_cast<char *>(star[r - 1]);
    fits_write_col(f, TSTRING, 1, r, 1, 1, &name, &status);
    for (int c = 0; c < 6; ++c) {
      double x = v[r - 1][c];
      fits_write_col(f, TDOUBLE, c + 2, r, 1, 1, &x, &status);
    }
  }
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);
  return read_file(path);
}

// Every way a catalogue arrives gives the same bytes, with status 0 and nothing on standard
// error. The file t holds the bytes of the case; the script gives it to the program.
struct route_case {
  const char *name;
  std::string bytes;
  const char *script;
};

class ProgramRoute : public testing::TestWithParam<route_case> {};

TEST_P(ProgramRoute, GivesTheRecordsOfThePlainFile) {
  const std::string dir = temp_dir();
  std::string bytes = GetParam().bytes;
  if (bytes == "FITS")
    bytes = fits_table(dir);
  else if (bytes == "FITS.gz")
    bytes = gzip(fits_table(dir));
  write_file(dir + "/t", bytes);
  const program_result r = run_script(dir, GetParam().script);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, canonical());
}

const std::string table = header + rows;
const std::string half1 = header + rows.substr(0, rows.find('\n') + 1);
const std::string half2 = rows.substr(rows.find('\n') + 1);

INSTANTIATE_TEST_SUITE_P(
    Routes, ProgramRoute,
    testing::Values(
        // Standard input and pipes: the bytes that tell CSV from FITS are not lost.
        route_case{"StandardInputFromAPipe", table, "cat t | \"$PREP\" -"},
        route_case{"StandardInputFromAFile", table, "\"$PREP\" - < t"},
        route_case{"DevStdinFromAPipe", table, "cat t | \"$PREP\" /dev/stdin"},
        route_case{"ProcessSubstitution", table, "\"$PREP\" <(cat t)"},
        // A pipe that delivers one byte at a time.
        route_case{"SlowPipe", table,
                   "{ while IFS= read -r -n1 -d '' c; do printf '%s' \"$c\"; sleep 0.001; done"
                   " < t; } | \"$PREP\" -"},
        // gzip, known by its magic bytes: a .csv name, a pipe, two members one after the other.
        route_case{"GzipFileNamedCsv", gzip(table), "\"$PREP\" t"},
        route_case{"GzipThroughAPipe", gzip(table), "cat t | \"$PREP\" -"},
        route_case{"GzipMembersConcatenated", gzip(half1) + gzip(half2), "\"$PREP\" t"},
        // Old Mac line ends, a lone CR each; and with a byte order mark before a quoted header.
        route_case{"LoneCrLineEnds", lone_cr(table), "\"$PREP\" t"},
        route_case{"LoneCrGzipped", gzip(lone_cr(table)), "\"$PREP\" t"},
        route_case{"ByteOrderMarkAndQuotedHeader",
                   "\xEF\xBB\xBF\"designation\",\"ra\",\"dec\",\"parallax\",\"pmra\",\"pmdec\","
                   "\"radial_velocity\"\r\n" +
                       rows,
                   "\"$PREP\" t"},
        // A column that is there twice but not taken is no matter.
        route_case{"UnusedColumnTwice",
                   "mag," + header.substr(0, header.size() - 1) + ",mag\n9," +
                       rows.substr(0, rows.find('\n')) + ",9\n10," +
                       half2.substr(0, half2.size() - 1) + ",10\n",
                   "\"$PREP\" t"},
        // FITS in place, through a pipe, compressed: a pipe and a gzip stream are copied to a
        // temporary file first.
        route_case{"FitsFile", "FITS", "\"$PREP\" t"},
        route_case{"FitsStandardInputFromAFile", "FITS", "\"$PREP\" - < t"},
        route_case{"FitsThroughAPipe", "FITS", "cat t | \"$PREP\" -"},
        route_case{"FitsProcessSubstitution", "FITS", "\"$PREP\" <(cat t)"},
        route_case{"FitsGzipped", "FITS.gz", "\"$PREP\" t"},
        route_case{"FitsGzippedThroughAPipe", "FITS.gz", "cat t | \"$PREP\" -"}),
    [](const testing::TestParamInfo<route_case> &i) { return std::string(i.param.name); });

// A gzip table of many blocks, its uncompressed size a multiple of the blocks read, whole or
// through a pipe: every record, as from the plain file.
TEST(ProgramInput, GzipOfManyBlocks) {
  const std::string dir = temp_dir();
  std::string big = header;
  for (int i = 0; big.size() < (std::size_t{1} << 20); ++i)
    big += "S" + std::to_string(100000 + i) + ",10.5,20.25,100,1,2,3\n";
  big.resize(std::size_t{1} << 20);
  big.back() = '\n';
  write_file(dir + "/plain", big);
  write_file(dir + "/t", gzip(big));
  const program_result plain = run_script(dir, "\"$PREP\" plain");
  const program_result file = run_script(dir, "\"$PREP\" t");
  const program_result pipe = run_script(dir, "cat t | \"$PREP\" -");
  EXPECT_GT(plain.out.size(), 1000000u);
  EXPECT_EQ(file.out, plain.out);
  EXPECT_EQ(file.status, plain.status);
  EXPECT_EQ(pipe.out, plain.out);
  EXPECT_EQ(pipe.status, plain.status);
}

// The spooled copy of a FITS table goes to $TMPDIR and is gone when the program ends.
TEST(ProgramInput, FitsFromAPipeLeavesNoTemporaryFile) {
  const std::string dir = temp_dir();
  write_file(dir + "/t", fits_table(dir));
  const program_result r = run_script(
      dir, "mkdir spool && cat t | TMPDIR=$PWD/spool \"$PREP\" - && ls -A spool | wc -l");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, canonical() + "0\n");
  // A temporary directory that cannot be written: a message, no table.
  const program_result bad = run_script(dir, "cat t | TMPDIR=/nonexistent \"$PREP\" -");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "-: cannot make a temporary file for the table in /nonexistent: No such file "
                     "or directory\n");
}

// Catalogues that are no use or damaged, and outputs that fail: status 2, the message, and on
// standard output only the records of the rows before the fault.
struct fault_case {
  const char *name;
  std::string bytes; // of the file t
  const char *script;
  std::string out;
  std::string err;
};

class ProgramFault : public testing::TestWithParam<fault_case> {};

TEST_P(ProgramFault, StopsWithAMessageAndStatusTwo) {
  const std::string dir = temp_dir();
  write_file(dir + "/t", GetParam().bytes);
  const program_result r = run_script(dir, GetParam().script);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, GetParam().out == "ALL" ? canonical() : GetParam().out);
  EXPECT_EQ(r.err, GetParam().err);
}

std::string cut_trailer(const std::string &gz) { return gz.substr(0, gz.size() - 4); }
std::string bad_check(std::string gz) {
  gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 1); // the CRC-32
  return gz;
}
std::string many(const std::string &piece, std::size_t n) {
  std::string s;
  s.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i)
    s += piece;
  return s;
}

const std::string first_record = [] {
  const std::string &c = canonical();
  return c.substr(0, c.find('\n') + 1);
}();
const std::string summary_after_one = "tavrim-prep: t: 1 rows read, 1 written, 0 left out\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, ProgramFault,
    testing::Values(
        // Damaged gzip: every row that came out is written, and the damage is named.
        fault_case{"GzipCutShort", cut_trailer(gzip(table)), "\"$PREP\" t", "ALL",
                   "t: gzip: the compressed data ends early (a file cut short?)\n"
                   "tavrim-prep: t: 2 rows read, 2 written, 0 left out\n"},
        fault_case{"GzipCheckWrong", bad_check(gzip(table)), "\"$PREP\" t", "ALL",
                   "t: gzip: damaged data (incorrect data check)\n"
                   "tavrim-prep: t: 2 rows read, 2 written, 0 left out\n"},
        fault_case{"GzipFollowedByGarbage", gzip(table) + "garbage", "\"$PREP\" t", "ALL",
                   "t: gzip: damaged data (incorrect header check)\n"
                   "tavrim-prep: t: 2 rows read, 2 written, 0 left out\n"},
        fault_case{"GzipHeaderOnlyMagic", "\x1f\x8b", "\"$PREP\" t", "",
                   "t: gzip: the compressed data ends early (a file cut short?)\n"},
        // Compressions not read: what to do instead.
        fault_case{"Bzip2", "BZh91AY&SY", "\"$PREP\" t", "",
                   "t: compressed with bzip2, which tavrim-prep does not read: decompress it "
                   "first, or give it through a pipe: bzcat FILE | tavrim-prep [options] -\n"},
        fault_case{"Xz",
                   std::string("\xfd"
                               "7zXZ\0\0\4",
                               8),
                   "cat t | \"$PREP\" -", "",
                   "-: compressed with xz, which tavrim-prep does not read: decompress it first, "
                   "or give it through a pipe: xzcat FILE | tavrim-prep [options] -\n"},
        fault_case{"Zstd", "\x28\xb5\x2f\xfd\x24", "\"$PREP\" t", "",
                   "t: compressed with zstd, which tavrim-prep does not read: decompress it "
                   "first, or give it through a pipe: zstdcat FILE | tavrim-prep [options] -\n"},
        fault_case{"Zip", "PK\x03\x04\x14\x00", "\"$PREP\" t", "",
                   "t: compressed with zip, which tavrim-prep does not read: decompress it first, "
                   "or give it through a pipe: unzip -p FILE | tavrim-prep [options] -\n"},
        // What is not a table.
        fault_case{"Directory", "", "mkdir d && \"$PREP\" d", "",
                   "d: cannot open: Is a directory\n"},
        fault_case{"EmptyPipe", "", ": | \"$PREP\" -", "",
                   "-: no header line (the file is empty)\n"},
        fault_case{"BinaryFile",
                   std::string("\x7f"
                               "ELF\2\1\1\0\0\0\0\0\0\0\0\0\3\0>\0",
                               20),
                   "\"$PREP\" t", "",
                   "t:1: NUL bytes in the header line: not a CSV text (a binary file, UTF-16?)\n"},
        fault_case{"Utf16",
                   std::string("\xff\xfe"
                               "d\0e\0c\0,\0r\0a\0\n\0",
                               16),
                   "\"$PREP\" t", "",
                   "t:1: NUL bytes in the header line: not a CSV text (a binary file, UTF-16?)\n"},
        // A column the run takes, there twice: which one is meant is not guessed.
        fault_case{
            "ParallaxTwice", "designation,ra,dec,parallax,pmra,pmdec,radial_velocity,parallax\n",
            "\"$PREP\" t", "", "t:1: column 'parallax' twice in the header (fields 4 and 8)\n"},
        fault_case{"NameColumnTwice",
                   "designation,ra,dec,parallax,pmra,pmdec,radial_velocity,designation\n",
                   "\"$PREP\" t", "",
                   "t:1: column 'designation' twice in the header (fields 1 and 8)\n"},
        fault_case{"NamedColumnTwice", "HIP,RAICRS,DEICRS,Plx,pmRA,pmDE,RV,RV\n",
                   "\"$PREP\" --hipparcos t", "",
                   "t:1: column 'RV' twice in the header (fields 7 and 8)\n"},
        // Bounds: a quote that never closes is named by the line where it opened, a line with
        // no end by the line where it starts, long before the file's end.
        fault_case{"QuoteNeverClosed", half1 + "\"Star" + many("x,1,2,3\n", 1 << 20), "\"$PREP\" t",
                   first_record,
                   "t:3: a quoted field that runs on past 1048576 bytes (its closing quote "
                   "missing?)\n" +
                       summary_after_one},
        fault_case{"LineWithoutEnd", half1 + many("0123456789", 1 << 20), "cat t | \"$PREP\" -",
                   first_record,
                   "-:3: a field longer than 1048576 bytes (not a CSV table?)\n"
                   "tavrim-prep: -: 1 rows read, 1 written, 0 left out\n"},
        fault_case{"RowTooLong", half1 + many(many("y", 1000) + ",", 5000), "\"$PREP\" t",
                   first_record, "t:3: a row longer than 4194304 bytes\n" + summary_after_one},
        fault_case{"TooManyFields", half1 + many(",", 70000) + "\n", "\"$PREP\" t", first_record,
                   "t:3: a row of more than 65536 fields\n" + summary_after_one},
        // One field beyond the bound, on a line that a threaded run's block holds whole, where
        // the line is split in place (ARowAtTheFieldBoundIsARow: the bound itself).
        fault_case{"OneFieldBeyondTheBound", half1 + many(",", 65536) + "\n",
                   "\"$PREP\" --threads 2 t", first_record,
                   "t:3: a row of more than 65536 fields\n" + summary_after_one},
        // Standard output that cannot be written: never status 0.
        // Closed, it must not become the number of a file the program opens.
        fault_case{"StandardOutputClosed", table, "\"$PREP\" t >&-", "",
                   "tavrim-prep: standard output is closed\n"},
        fault_case{"StandardOutputClosedFitsFromAPipe", "", "\"$PREP\" - < /dev/null >&-", "",
                   "tavrim-prep: standard output is closed\n"},
        fault_case{"DiskFull", table, "\"$PREP\" t > /dev/full", "",
                   "tavrim-prep: standard output: write error: No space left on device\n"}),
    [](const testing::TestParamInfo<fault_case> &i) { return std::string(i.param.name); });

// A reader that has gone away: with SIGPIPE ignored, the write error and status 2; by default
// the signal ends the program (the shell's 141), which is no success either.
TEST(ProgramOutput, ClosedPipe) {
  const std::string dir = temp_dir();
  write_file(dir + "/t", header + many(rows, 5000));
  const program_result ignored =
      run_script(dir, "trap '' PIPE; \"$PREP\" t | head -c 1 > /dev/null; exit ${PIPESTATUS[0]}");
  EXPECT_EQ(ignored.status, 2);
  EXPECT_EQ(ignored.err, "tavrim-prep: standard output: write error: Broken pipe\n");
  const program_result killed =
      run_script(dir, "\"$PREP\" t | head -c 1 > /dev/null; exit ${PIPESTATUS[0]}");
  EXPECT_EQ(killed.status, 141);
}

// The program on several threads, its standard streams as a shell gives them: a compressed table
// through a pipe, with the report on the same stream as the records, and a pipe that closes.
TEST(ProgramThreads, GiveWhatOneThreadGives) {
  const std::string dir = temp_dir();
  std::string t = header;
  for (int i = 0; i < 4000; ++i)
    t += i % 997 == 5 ? "Short,1,2\n" : rows;
  write_file(dir + "/t.gz", gzip(t));
  const program_result one = run_script(dir, "cat t.gz | \"$PREP\" - 2>&1");
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.out.find("-:12: left out: a field count"), std::string::npos) << one.out;
  const char *const closed_pipe = " t.gz | head -c 1 > /dev/null; exit ${PIPESTATUS[0]}";
  const program_result closed_one =
      run_script(dir, std::string("trap '' PIPE; \"$PREP\"") + closed_pipe);
  EXPECT_EQ(closed_one.status, 2);
  EXPECT_EQ(closed_one.err, "t.gz:12: left out: a field count other than the header's\n"
                            "tavrim-prep: standard output: write error: Broken pipe\n");
  for (const char *threads : {"2", "4", "auto"}) {
    SCOPED_TRACE(threads);
    const program_result many =
        run_script(dir, std::string("cat t.gz | \"$PREP\" --threads ") + threads + " - 2>&1");
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.out, one.out);
    const program_result closed =
        run_script(dir, std::string("trap '' PIPE; \"$PREP\" --threads ") + threads + closed_pipe);
    EXPECT_EQ(closed.status, closed_one.status);
    EXPECT_EQ(closed.err, closed_one.err);
  }
  const program_result refused = run_script(dir, "\"$PREP\" --threads many t.gz");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err.rfind("tavrim-prep: --threads needs a count from 1 to 256, or 0 or auto "
                              "for the cores this process may use, not 'many'\nusage:",
                              0),
            0u)
      << refused.err;
}

// Rows whose conversion would give records that are not the star: left out by reason, the
// usable rows around them written as they are alone.
TEST(ProgramRows, ParallaxesNoStarHasAndValuesNoFloatHolds) {
  const std::string dir = temp_dir();
  write_file(dir + "/t", header + half2 +                            // 2
                             "absurd,10,20,2.58e161,1,2,3\n"         // 3 once records of nan
                             "antipode,10,20,1e7,1,2,-30\n"          // 4 once the antipode
                             "near,10,20,10000.001,1,2,3\n"          // 5 just over the bound
                             "pole,10,90.5,100,1,2,3\n"              // 6 no place on the sky
                             "south,10,-1e300,100,1,2,3\n"           // 7
                             "spun,1e308,20,100,1,2,3\n"             // 8 no angle left
                             "turn,-360.5,20,100,1,2,3\n"            // 9
                             + rows.substr(0, rows.find('\n') + 1)); // 10
  const program_result r = run_script(dir, "\"$PREP\" t");
  EXPECT_EQ(r.status, 1);
  // The same two records as the two rows alone, in the table's order.
  const std::string &c = canonical();
  const std::string barnard = c.substr(0, c.find('\n') + 1);
  EXPECT_EQ(r.out, c.substr(barnard.size()) + barnard);
  EXPECT_EQ(r.err, "t:3: left out: a parallax over 10000 mas, nearer than any star (column "
                   "'parallax')\n"
                   "t:6: left out: a declination beyond +-90 degrees (column 'dec')\n"
                   "t:8: left out: a right ascension beyond +-360 degrees (column 'ra')\n"
                   "tavrim-prep: t: 9 rows read, 2 written, 7 left out\n"
                   "tavrim-prep:   3 for a parallax over 10000 mas, nearer than any star\n"
                   "tavrim-prep:   2 for a declination beyond +-90 degrees\n"
                   "tavrim-prep:   2 for a right ascension beyond +-360 degrees\n");

  // The bound itself is taken; a kept negative parallax whose arcseconds no float holds is not.
  write_file(dir + "/k", header + "edge,10,20,10000,1,2,3\nfar,10,20,-1e42,1,2,3\n");
  const program_result k = run_script(dir, "\"$PREP\" --keep-nonpositive-parallax k");
  EXPECT_EQ(k.status, 1);
  EXPECT_EQ(k.out.rfind("edge ", 0), 0u);
  EXPECT_EQ(k.out.find('\n'), k.out.size() - 1);
  EXPECT_EQ(k.err, "k:3: left out: a converted value beyond a 32-bit float\n"
                   "tavrim-prep: k: 2 rows read, 1 written, 1 left out\n"
                   "tavrim-prep:   1 for a converted value beyond a 32-bit float\n");
}

// Out of memory while the table is read: the records before it, a message, status 2.
class failing_source final : public tavrim_prep::byte_source {
public:
  explicit failing_source(std::string bytes) : byte_source("big.csv"), bytes_(std::move(bytes)) {}

private:
  std::size_t read_more(char *buf, std::size_t n) override {
    if (at_ == bytes_.size())
      throw std::bad_alloc(); // where the next block would have been read
    const std::size_t k = std::min(n, bytes_.size() - at_);
    bytes_.copy(buf, k, at_);
    at_ += k;
    return k;
  }
  std::string bytes_;
  std::size_t at_ = 0;
};

// As many fields as the bound: a row, left out for its count, and the rows after it are read.
TEST(ProgramRows, ARowAtTheFieldBoundIsARow) {
  const std::string dir = temp_dir();
  write_file(dir + "/t", half1 + many(",", 65535) + "\n" + half2);
  for (const char *script : {"\"$PREP\" t", "\"$PREP\" --threads 2 t"}) {
    SCOPED_TRACE(script);
    const program_result r = run_script(dir, script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, canonical());
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "t:3: left out: a field count other than the header's\n");
  }
}

TEST(ProgramRows, OutOfMemoryIsAMessage) {
  tavrim_prep::prep_options o;
  o.path = "big.csv";
  std::FILE *out = std::tmpfile();
  std::FILE *err = std::tmpfile();
  const int status =
      tavrim_prep::run_prep(o, out, err, std::make_unique<failing_source>(header + rows));
  auto text = [](std::FILE *f) {
    std::string s(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(s.data(), 1, s.size(), f), s.size());
    std::fclose(f);
    return s;
  };
  EXPECT_EQ(status, 2);
  EXPECT_EQ(text(out), canonical());
  EXPECT_EQ(text(err), "tavrim-prep: big.csv: out of memory after 2 rows\n"
                       "tavrim-prep: big.csv: 2 rows read, 2 written, 0 left out\n");
}

// Memory that runs out while the reading thread reads ahead of the converting ones: the rows
// before it written, counted and reported as on one thread.
TEST(ProgramRows, OutOfMemoryOnThreadsIsTheMessageOfOneThread) {
  for (int threads : {2, 3})
    for (std::size_t block : {std::size_t{1}, std::size_t{0}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, blocks of " + std::to_string(block));
      tavrim_prep::prep_options o;
      o.path = "big.csv";
      o.threads = threads;
      o.block_rows = block;
      std::FILE *out = std::tmpfile();
      std::FILE *err = std::tmpfile();
      const int status =
          tavrim_prep::run_prep(o, out, err, std::make_unique<failing_source>(header + rows));
      EXPECT_EQ(status, 2);
      EXPECT_EQ(tavrim_test::slurp(out), canonical());
      EXPECT_EQ(tavrim_test::slurp(err), "tavrim-prep: big.csv: out of memory after 2 rows\n"
                                         "tavrim-prep: big.csv: 2 rows read, 2 written, 0 left "
                                         "out\n");
    }
}

} // namespace
