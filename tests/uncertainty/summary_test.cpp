// tavrim-summary: the percentiles against numpy's, the names of draws, whole runs on small
// tables (the lines, the LSR, the errors and their statuses) and the program's usage.
#include "uncertainty/summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using tavrim_summary::quantile;
using tavrim_summary::split_draw;

struct quantile_case {
  const char *name;
  std::vector<double> sorted;
  double median, lo, hi; // numpy.percentile(a, [50, 100 Phi(-1), 100 Phi(1)]), numpy 1.24
};

const quantile_case quantile_cases[] = {
    {"five", {1, 2, 3, 4, 5}, 3, 1.6346210157258283, 4.3653789842741713},
    {"two", {-3.2, 10.5}, 3.6500000000000004, -1.0264230211390384, 8.3264230211390391},
    {"one: lo = hi = the value", {7}, 7, 7, 7},
    {"four", {0.1, 0.2, 0.3, 0.4}, 0.25, 0.14759657617943714, 0.35240342382056289},
};

TEST(Quantile, AgainstNumpy) {
  for (const quantile_case &c : quantile_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(quantile(c.sorted, 0.5), c.median);
    EXPECT_DOUBLE_EQ(quantile(c.sorted, tavrim_summary::p_lo), c.lo);
    EXPECT_DOUBLE_EQ(quantile(c.sorted, tavrim_summary::p_hi), c.hi);
    EXPECT_EQ(quantile(c.sorted, 0), c.sorted.front());
    EXPECT_EQ(quantile(c.sorted, 1), c.sorted.back());
  }
}

struct split_case {
  const char *name;
  std::uint64_t k;
  std::size_t base;
};

TEST(SplitDraw, Names) {
  const split_case cases[] = {
      {"Gaia_DR3_1#1", 1, 10},
      {"Gaia_DR3_1#100", 100, 10},
      {"A#B#2", 2, 3}, // the last # counts
      {"A#0", 0, 3},   // draws count from 1
      {"A#01", 0, 4},  // no leading zero: a name of its own
      {"A#", 0, 2},    // no digits
      {"A#1x", 0, 4},  // not all digits
      {"#3", 0, 2},    // no name before it
      {"A#123456789012345678", 123456789012345678u, 1},
      {"A#1234567890123456789", 0, 21}, // over 18 digits: a name
      {"Barnards-Star", 0, 13},
  };
  for (const split_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t base = 99;
    EXPECT_EQ(split_draw(c.name, base), c.k);
    EXPECT_EQ(base, c.base);
  }
}

struct run {
  int status;
  std::string out, err;
};

std::string read_all(std::FILE *f) {
  std::string s;
  std::rewind(f);
  char b[4096];
  std::size_t n;
  while ((n = std::fread(b, 1, sizeof b, f)) > 0)
    s.append(b, n);
  std::fclose(f);
  return s;
}

run summarise(const std::string &table, std::vector<const char *> args = {}) {
  args.insert(args.begin(), "tavrim-summary");
  tavrim_summary::summary_options o;
  std::string message;
  EXPECT_TRUE(tavrim_summary::parse_summary_arguments(static_cast<int>(args.size()), args.data(), o,
                                                      message))
      << message;
  std::FILE *in = std::tmpfile();
  std::fwrite(table.data(), 1, table.size(), in);
  std::rewind(in);
  std::FILE *out = std::tmpfile(), *err = std::tmpfile();
  run r;
  r.status = tavrim_summary::run_summary(o, in, out, err);
  std::fclose(in);
  r.out = read_all(out);
  r.err = read_all(err);
  return r;
}

const std::string heliocentric =
    "# tavrim-summary: km/s, U positive away from the galactic centre, V toward the galactic "
    "rotation, W toward the north galactic pole; heliocentric; the median and the 15.87 % and "
    "84.13 % percentiles of each star's draws\n"
    "name,draws,U,U_lo,U_hi,V,V_lo,V_hi,W,W_lo,W_hi,speed,speed_lo,speed_hi\n";

// Three draws of a star (CR LF, as tavrim writes them, out of order within the star), a star of
// one draw, a second star of draws: numpy's percentiles of the same values, two decimals.
const std::string barnard = "             Barnard#1 141.1   4.6  18.2\r\n"
                            "             Barnard#2 141.3   4.5  18.0\r\n"
                            "             Barnard#3 140.9   4.8  18.3\r\n";
const std::string table = barnard + "               Kapteyn -20.3 -288.5 -52.2\r\n"
                                    "                   X#1   3.0   0.0  -4.0\r\n"
                                    "                   X#2  -3.0   0.0   4.0\r\n";

TEST(Summary, Heliocentric) {
  const run r = summarise(table);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, heliocentric +
                       "Barnard,3,141.10,140.96,141.24,4.60,4.53,4.74,18.20,18.06,18.27,142.34,"
                       "142.22,142.46\n"
                       "Kapteyn,1,-20.30,-20.30,-20.30,-288.50,-288.50,-288.50,-52.20,-52.20,"
                       "-52.20,293.89,293.89,293.89\n"
                       "X,2,0.00,-2.05,2.05,0.00,0.00,0.00,0.00,-2.73,2.73,5.00,5.00,5.00\n");
}

// Relative to the LSR: U - U_sun, V + V_sun, W + W_sun in the table's signs, for every draw
// before its speed. The Sun's own line (0, 0, 0 heliocentric) is its motion against the LSR,
// the U turned to the table's sign; a star at rest in the LSR reads 0, 0, 0.
TEST(Summary, RelativeToTheLsr) {
  const run lsr = summarise(barnard + "Sun 0.0 0.0 0.0\n", {"--lsr"});
  EXPECT_EQ(lsr.status, 0) << lsr.err;
  const std::size_t header_end = lsr.out.find("name,draws");
  ASSERT_NE(header_end, std::string::npos);
  EXPECT_NE(lsr.out.find("relative to the LSR, the Sun's motion against it (U toward the "
                         "centre) 11.1,12.24,7.25 (Schoenrich, Binney & Dehnen 2010)"),
            std::string::npos);
  EXPECT_EQ(lsr.out.substr(header_end),
            std::string(tavrim_summary::summary_header) +
                "Barnard,3,130.00,129.86,130.14,16.84,16.77,16.98,25.45,25.31,25.52,133.53,"
                "133.43,133.63\n"
                "Sun,1,-11.10,-11.10,-11.10,12.24,12.24,12.24,7.25,7.25,7.25,18.04,18.04,"
                "18.04\n");
  const run rest = summarise("Still 10.0 -5.0 -7.5\n", {"--solar-motion", "10,5,7.5"});
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_NE(rest.out.find("\nStill,1,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,"
                          "0.00\n"),
            std::string::npos)
      << rest.out;
}

struct fault_case {
  const char *name;
  std::string table;
  int status;
  std::string err;  // a part of standard error
  std::string last; // the last line written
};

TEST(Summary, Faults) {
  const fault_case cases[] = {
      {"a star's draws apart", "A#1 1 2 3\nA#2 1 2 3\nB#1 1 2 3\nA#3 1 2 3\nC 1 2 3\n", 2,
       "standard input:4: the draws of A are not consecutive (#3 after a line of another star); "
       "the summary ends here (a line above may hold only a part of its draws)",
       "B,1,"},
      {"a draw missing", "A#1 1 2 3\nA#3 1 2 3\n", 2,
       "standard input:2: the draws of A are not consecutive (#3 after #1); the summary ends here",
       "name,draws"},
      {"not from the first", "A#2 1 2 3\n", 2,
       "standard input:1: the draws of A are not consecutive (#2 after a line of another star)",
       "name,draws"},
      {"a word for a number", "A#1 1 2 3\nA#2 1 x 3\n", 2,
       "standard input:2: 'x' is not a number: not a velocity table's line", "name,draws"},
      {"four numbers", "A 1 2 3 4\n", 2, "standard input:1: more than a name and three numbers",
       "name,draws"},
      {"a name alone", "A\n", 2, "standard input:1: not a name and three numbers", "name,draws"},
      // A draw that is not finite leaves its star out; the others are summarised.
      {"an infinity", "A#1 1 2 3\nA#2 +INF 2 3\nB 1 2 3\n", 1,
       "standard input:2: A left out: a draw that is not finite", "B,1,"},
      {"a NaN", "A -NAN 2 3\n", 1, "A left out: a draw that is not finite", "name,draws"},
  };
  for (const fault_case &c : cases) {
    SCOPED_TRACE(c.name);
    const run r = summarise(c.table);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    const std::size_t last = r.out.rfind('\n', r.out.size() - 2);
    EXPECT_EQ(r.out.compare(last + 1, c.last.size(), c.last), 0) << r.out;
  }
}

// Empty lines and a last line without its line feed; an empty table is the header alone.
TEST(Summary, LinesAsTheyCome) {
  EXPECT_EQ(summarise("").out, heliocentric);
  const run r = summarise("\n\r\nA#1 1 2 2\nA#2 1 2 2");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, heliocentric + "A,2,1.00,1.00,1.00,2.00,2.00,2.00,2.00,2.00,2.00,3.00,3.00,"
                                  "3.00\n");
}

struct usage_case {
  std::vector<const char *> args;
  const char *message;
};

TEST(Summary, Usage) {
  const usage_case cases[] = {
      {{"--solar-motion"}, "--solar-motion needs U,V,W"},
      {{"--solar-motion", "1,2"}, "needs three numbers U,V,W"},
      {{"--solar-motion", "1,2,3,4"}, "needs three numbers U,V,W"},
      {{"--solar-motion", "1,x,3"}, "needs three numbers U,V,W"},
      {{"--solar-motion", "1,2,inf"}, "needs three numbers U,V,W"},
      {{"--lsr", "--solar-motion", "1,2,3"}, "one solar motion at a time"},
      {{"--frame"}, "unknown option '--frame'"},
      {{"a", "b"}, "one table at a time"},
  };
  for (const usage_case &c : cases) {
    std::vector<const char *> args = c.args;
    args.insert(args.begin(), "tavrim-summary");
    tavrim_summary::summary_options o;
    std::string message;
    EXPECT_FALSE(tavrim_summary::parse_summary_arguments(static_cast<int>(args.size()), args.data(),
                                                         o, message));
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// The program: a file, standard input as -, a file that is not there, a full standard output.
TEST(SummaryProgram, FilesAndStatus) {
  char dir[] = "/tmp/tavrim-summary-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string table_path = std::string(dir) + "/tavrim.out";
  std::FILE *f = std::fopen(table_path.c_str(), "wb");
  std::fputs("S#1 1.0 2.0 2.0\r\nS#2 1.0 2.0 2.0\r\n", f);
  std::fclose(f);
#if defined(TAVRIM_EMULATOR)
  const std::string exe = std::string(TAVRIM_EMULATOR) + " " + TAVRIM_SUMMARY_EXE;
#else
  const std::string exe = TAVRIM_SUMMARY_EXE;
#endif
  const auto sh = [](const std::string &command) {
    const int s = std::system(command.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  };
  const std::string out = std::string(dir) + "/out.csv";
  EXPECT_EQ(sh(exe + " " + table_path + " > " + out), 0);
  EXPECT_EQ(sh(exe + " - < " + table_path + " | cmp -s - " + out), 0);
  EXPECT_EQ(sh(exe + " " + dir + "/none 2> /dev/null"), 2);
  EXPECT_EQ(sh(exe + " " + table_path + " > /dev/full 2> /dev/null"), 2);
  EXPECT_EQ(sh(exe + " --help | grep -q -- --solar-motion"), 0);
  EXPECT_EQ(sh(exe + " --frame 2> /dev/null"), 2);
  EXPECT_EQ(sh("rm -r " + std::string(dir)), 0);
}

} // namespace
