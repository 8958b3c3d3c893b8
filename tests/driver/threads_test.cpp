// Runs on several threads (TAVRIM_THREADS) against the run on one: the same tavrim.out, console,
// standard error and status, byte for byte, wherever the blocks of the threaded run fall.
//
// The lines of the files below are all line_length bytes long, so that a block of
// TAVRIM_BLOCK = k * line_length bytes holds exactly k lines (a block ends after the first line
// feed at or past its size): a star at line k - 1 is the last of its block, one at line k the
// first of the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/run_program.h"

namespace {

using tavrim_test::run_options;
using tavrim_test::run_result;
using tavrim_test::run_tavrim;

// threads: TAVRIM_THREADS's text (nullptr: unset); block: TAVRIM_BLOCK's (empty: unset).
run_result run_with(run_options o, const char *threads, const std::string &block = "") {
  const std::function<void()> before = o.in_child;
  o.in_child = [threads, block, before] {
    if (threads != nullptr)
      ::setenv("TAVRIM_THREADS", threads, 1);
    else
      ::unsetenv("TAVRIM_THREADS");
    if (block.empty())
      ::unsetenv("TAVRIM_BLOCK");
    else
      ::setenv("TAVRIM_BLOCK", block.c_str(), 1);
    if (before)
      before();
  };
  return run_tavrim(o);
}

run_result run_with(const std::string &input, const char *threads, const std::string &block = "") {
  run_options o;
  o.input = input;
  return run_with(o, threads, block);
}

::testing::AssertionResult same_run(const run_result &got, const run_result &one) {
  if (got.status != one.status || got.signal != one.signal)
    return ::testing::AssertionFailure()
           << "status " << got.status << " signal " << got.signal << ", one thread: status "
           << one.status << " signal " << one.signal;
  if (got.has_table != one.has_table)
    return ::testing::AssertionFailure() << "tavrim.out exists: " << got.has_table;
  const struct {
    const char *what;
    const std::string &got, &one;
  } parts[] = {{"console", got.out, one.out},
               {"standard error", got.err, one.err},
               {"tavrim.out", got.table, one.table}};
  for (const auto &p : parts) {
    ::testing::AssertionResult r = tavrim_test::same_bytes(p.got, p.one);
    if (!r)
      return r << " (" << p.what << ")";
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// Files of fixed-length lines, with the stars that matter at the edges of blocks.

constexpr std::size_t line_length = 52;

// Line i of a file: a good star, or one whose fields are given (each padded to its column).
std::string star_line(int i, const char *alpha = nullptr, const char *par = nullptr) {
  char line[80];
  char a[16], p[16];
  std::snprintf(a, sizeof a, "%.2f", 0.25 * ((i * 7) % 96));
  std::snprintf(p, sizeof p, "%.3f", 0.125 * (1 + i % 5));
  std::snprintf(line, sizeof line, "S%05d %7s %7.2f %6s %7.3f %7.3f %5.0f\n", i,
                alpha != nullptr ? alpha : a, 0.5 * ((i * 13) % 181 - 90), par != nullptr ? par : p,
                0.125 * (i % 5 - 2), 0.125 * (i % 3 - 1), 1.0 * ((i * 17) % 101 - 50));
  return line;
}

// A file of n lines in which line at is replaced by special (fields given as star_line's).
struct edge_file {
  const char *name;
  int lines;
  int at;              // the line of the special star, -1 for none
  const char *alpha;   // its right ascension's text, or nullptr
  const char *par;     // its parallax's text, or nullptr
  const char *replace; // or the whole line (any length), or nullptr
};

std::string edge_bytes(const edge_file &f) {
  std::string s;
  for (int i = 0; i < f.lines; ++i) {
    if (i == f.at && f.replace != nullptr)
      s += f.replace;
    else if (i == f.at)
      s += star_line(i, f.alpha, f.par);
    else
      s += star_line(i);
  }
  return s;
}

const std::string long_digits(20000, '7');
const std::string long_name(300, 'N');
const std::string long_number_line = "Long 1." + long_digits + " 2 0.5 0.1 0.1 10\n";
const std::string long_name_line = long_name + " 1 2 0.5 0.1 0.1 10\n";
const std::string long_then_zero_parallax = long_name_line + "Zero 1 2 0 0.1 0.1 10\n";

const edge_file edge_files[] = {
    {"Plain", 12, -1, nullptr, nullptr, nullptr},
    // The stops, each at line 5: with three lines a block the last star of the second block,
    // with five the first of the second; with one a block both.
    {"ZeroParallaxLine5", 12, 5, nullptr, "0", nullptr},
    {"ZeroParallaxLine6", 12, 6, nullptr, "0", nullptr},
    {"ZeroParallaxFirstLine", 12, 0, nullptr, "0", nullptr},
    {"ZeroParallaxLastLine", 12, 11, nullptr, "0", nullptr},
    // Read while the record is scaled, before the star is computed: no progress message.
    {"ScalingOverflowLine5", 12, 5, "2e4932", nullptr, nullptr},
    {"ScalingOverflowLine6", 12, 6, "2e4932", nullptr, nullptr},
    {"InfiniteAngleLine5", 12, 5, "+INF", nullptr, nullptr},
    {"NanAngleLine6", 12, 6, "+NAN", nullptr, nullptr},
    // A number that reads as an infinity without a fault: a line, no stop.
    {"InfiniteParallaxLine5", 12, 5, nullptr, "1e39", nullptr},
    // Records that cannot be used: a field that is not a number shifts the records after it
    // across line feeds (its field is the next name), which the blocks' guesses must survive.
    {"NotANumberLine5", 12, 5, "x", nullptr, nullptr},
    {"NotANumberLine6", 12, 6, "x", nullptr, nullptr},
    {"NameTooLongLine6", 12, 6, nullptr, nullptr, long_name_line.c_str()},
    // A record of 20000 digits: longer than what a block holds beyond its own bytes.
    {"LongNumberLine5", 12, 5, nullptr, nullptr, long_number_line.c_str()},
    // Two records on one line and one over two lines.
    {"TwoOnALine", 12, 4, nullptr, nullptr, "A 1 2 0.5 0.1 0.1 10 B 3 4 0.25 0.1 0.1 20\n"},
    {"OverTwoLines", 12, 4, nullptr, nullptr, "Split 1 2 0.5\n0.1 0.1 10\n"},
    // The same, with a record that cannot be used after it: its line is counted on from where
    // the blocks were given up.
    {"OverTwoLinesThenNotANumber", 12, 4, nullptr, nullptr,
     "Split 1 2 0.5\n0.1 0.1 10\nS 1 2 0.5 x\n"},
    // A scaling overflow where the star would compute without a fault (an infinite velocity
    // gives infinite components), and one in a record that cannot be used: the read alone stops.
    {"ScalingOverflowInVelocity", 12, 6, nullptr, nullptr, "V 1 2 0.5 0.1 0.1 2e4932\n"},
    {"ScalingOverflowThenNotANumber", 12, 6, nullptr, nullptr, "X 1 2e4932 x 0.1 0.1 10\n"},
    // Blank lines after a block's end, which the white space after a record runs over, then a
    // record that cannot be used: its line is counted across them.
    {"BlankLinesThenNotANumber", 12, 6, nullptr, nullptr, "\n\n\nS 1 2 0.5 0.1 0.1 10\nT 1 x\n"},
    // The data end inside a record, at a Ctrl-Z.
    {"CtrlZInRecordLine6", 12, 6, nullptr, nullptr, "Cut 1 2 0.5 \x1a 0.1 0.1 10\n"},
    // A worker tests the flags once a group of 16 records and gives the whole group back: stops
    // at the first, second and last record of the second group and at the first of the third
    // (with a block that holds them all), and one after a record that cannot be used in the same
    // group, whose problem is given back with it.
    {"ZeroParallaxLine16", 40, 16, nullptr, "0", nullptr},
    {"ZeroParallaxLine17", 40, 17, nullptr, "0", nullptr},
    {"ZeroParallaxLine31", 40, 31, nullptr, "0", nullptr},
    {"ZeroParallaxLine32", 40, 32, nullptr, "0", nullptr},
    {"NameTooLongThenZeroParallax", 40, 20, nullptr, nullptr, long_then_zero_parallax.c_str()},
};

struct block_case {
  const char *threads;
  std::size_t lines; // a block of this many lines; 0: the bytes below
  std::size_t bytes;
};

std::string block_text(const block_case &c) {
  return std::to_string(c.lines != 0 ? c.lines * line_length : c.bytes);
}

const block_case block_cases[] = {
    {"2", 1, 0},
    {"3", 2, 0},
    {"8", 3, 0},
    {"2", 5, 0},
    {"3", 0, 1},
    {"8", 0, line_length - 1},
    {"2", 0, line_length + 1},
    {"3", 0, 3 * line_length - 1},
    {"8", 0, 3 * line_length + 1},
    {"8", 0, 100000},
};

void PrintTo(const edge_file &f, std::ostream *os) { *os << f.name; }
void PrintTo(const struct setting_case &c, std::ostream *os);

class BlockEdges : public ::testing::TestWithParam<edge_file> {};

TEST_P(BlockEdges, EveryBlockSizeAsOneThread) {
  const std::string input = edge_bytes(GetParam());
  ASSERT_EQ(star_line(7).size(), line_length);
  const run_result one = run_with(input, "1");
  for (const block_case &c : block_cases) {
    SCOPED_TRACE(std::string("TAVRIM_THREADS=") + c.threads + " TAVRIM_BLOCK=" + block_text(c));
    EXPECT_TRUE(same_run(run_with(input, c.threads, block_text(c)), one));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BlockEdges, ::testing::ValuesIn(edge_files),
                         [](const ::testing::TestParamInfo<edge_file> &i) {
                           return std::string(i.param.name);
                         });

// The files above end as they were made to: a stop that is not there would compare two normal
// runs and prove nothing about the stop.
TEST(BlockEdges, TheFaultFilesStopWithTheirReason) {
  const struct {
    const edge_file *file;
    const char *reason;
    bool progress; // the faulting star has its progress message (computed, not read)
  } stops[] = {
      {&edge_files[1], "Divide by 0", true},
      {&edge_files[5], "Overflow", false},
      {&edge_files[7], "Domain", true},
  };
  for (const auto &s : stops) {
    SCOPED_TRACE(s.file->name);
    const run_result r = run_with(edge_bytes(*s.file), "3", std::to_string(3 * line_length));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, std::string("Floating point error: ") + s.reason +
                         ".\r\nAbnormal program termination\r\n");
    EXPECT_EQ(r.table.size(), 5 * 45u); // the five stars before it, 45 bytes a line
    EXPECT_EQ(r.out.find("S00005") != std::string::npos, s.progress);
  }
}

// More than a hundred records that cannot be used, spread over many blocks: the first hundred
// one by one with their lines, then one count.
TEST(BlockEdges, HundredProblemsAcrossBlocks) {
  std::string input;
  // Each "Bad" takes the next line's name as its right ascension: 125 records skipped.
  for (int i = 0; i < 250; ++i)
    input += i % 2 == 0 ? std::string("Bad\n") : star_line(i);
  const run_result one = run_with(input, "1");
  EXPECT_NE(one.err.find("tavrim: 25 more records"), std::string::npos) << one.err;
  for (const char *block : {"1", "100", "1000"})
    EXPECT_TRUE(same_run(run_with(input, "3", block), one)) << "TAVRIM_BLOCK=" << block;
}

// ---------------------------------------------------------------------------------------------
// TAVRIM_THREADS itself.

struct setting_case {
  const char *name;
  const char *text; // nullptr: unset
  bool valid;
};

const setting_case setting_cases[] = {
    {"Unset", nullptr, true},
    {"Empty", "", true},
    {"One", "1", true},
    {"Two", "2", true},
    {"Largest", "64", true},
    {"Zero", "0", true},
    {"Auto", "auto", true},
    {"LeadingZeros", "0008", true},
    {"TooMany", "65", false},
    {"Huge", "99999999999999999999999", false},
    {"Negative", "-1", false},
    {"Sign", "+2", false},
    {"Blank", " 2", false},
    {"TrailingText", "2x", false},
    {"Word", "two", false},
    {"Fraction", "1.5", false},
    {"Capitals", "AUTO", false},
    // Shown as messages show names: a terminal is sent no control sequence.
    {"ControlBytes", "\x1b[2J\\", false},
};

void PrintTo(const setting_case &c, std::ostream *os) { *os << c.name; }

class Setting : public ::testing::TestWithParam<setting_case> {};

// A valid setting runs as one thread does; any other text ends the run before anything is
// printed or read, and the table of an earlier run survives.
TEST_P(Setting, RunsOrRefusesBeforeAnything) {
  const setting_case &c = GetParam();
  std::string input;
  for (int i = 0; i < 40; ++i)
    input += star_line(i);
  run_options o;
  o.input = input;
  o.earlier_output = "earlier table\r\n";
  const run_result r = run_with(o, c.text, "100");
  if (c.valid) {
    EXPECT_TRUE(same_run(r, run_with(o, "1")));
    return;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string shown = c.text == std::string("\x1b[2J\\") ? "\\x1b[2J\\x5c" : c.text;
  EXPECT_EQ(r.err, "tavrim: TAVRIM_THREADS is not a number of threads from 1 to 64, 0 or auto: \"" +
                       shown + "\"; nothing is read\r\n");
  EXPECT_EQ(r.table, "earlier table\r\n");
}

INSTANTIATE_TEST_SUITE_P(Values, Setting, ::testing::ValuesIn(setting_cases),
                         [](const ::testing::TestParamInfo<setting_case> &i) {
                           return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// The console on a terminal, a read error, an input that is not a regular file.

TEST(ThreadedRun, TerminalConsoleAsOneThread) {
  TAVRIM_SKIP_WITHOUT_TERMINAL(true);
  run_options o;
  std::string input;
  for (int i = 0; i < 30; ++i)
    input += i == 9 ? std::string("Esc\x1b[2J\x07 1 2 0.5 0.1 0.1 10\n") : star_line(i);
  o.input = input;
  o.terminal = true;
  o.error_on_terminal = true;
  const run_result one = run_with(o, "1");
  EXPECT_NE(one.out.find("Esc\\x1b[2J\\x07"), std::string::npos);
  for (const char *threads : {"2", "8"})
    EXPECT_TRUE(same_run(run_with(o, threads, "100"), one)) << threads;
}

// /proc/self/mem is a regular file whose first bytes cannot be read (nothing is mapped at
// address 0): the run's first read fails.
TEST(ThreadedRun, ReadErrorAsOneThread) {
  run_options o;
  o.setup = [](const std::string &dir) {
    ASSERT_EQ(::symlink("/proc/self/mem", (dir + "/tavrim.in").c_str()), 0);
  };
  const run_result one = run_with(o, "1");
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.err, "tavrim: error reading tavrim.in: Input/output error\r\n");
  EXPECT_TRUE(same_run(run_with(o, "8"), one));
}

// ---------------------------------------------------------------------------------------------
// tavrim.in a FIFO: the workers take what its writer has written; where the writer pauses for a
// tick, the main thread reads on itself, as one thread does.

// A run whose tavrim.in is a FIFO that a process of the test writes (forked before the run, while
// this process has no other thread, so that the run's own fork copies no lock held elsewhere):
// the input in pieces of 1, 700, 5000, 37 and 20000 bytes in turn, pausing pause_ms after every
// fourth, then holding the FIFO open for hold_ms (ended earlier once the run is over) before
// closing it.
run_result run_from_fifo(const std::string &input, const char *threads, const std::string &block,
                         int pause_ms, int hold_ms = 0) {
  run_options o;
  pid_t writer = -1;
  o.setup = [&](const std::string &dir) {
    const std::string path = dir + "/tavrim.in";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    writer = ::fork();
    if (writer != 0)
      return;
    std::signal(SIGPIPE, SIG_IGN);                 // a reader gone: EPIPE
    const int fd = ::open(path.c_str(), O_WRONLY); // waits for the run to open it
    if (fd < 0)
      ::_exit(1);
    static const std::size_t sizes[] = {1, 700, 5000, 37, 20000};
    std::size_t at = 0;
    for (std::size_t k = 0; at < input.size(); ++k) {
      const std::size_t n = std::min(sizes[k % 5], input.size() - at);
      const ssize_t put = ::write(fd, input.data() + at, n);
      if (put <= 0)
        ::_exit(0);
      at += static_cast<std::size_t>(put);
      if (pause_ms > 0 && k % 4 == 3)
        ::usleep(static_cast<useconds_t>(pause_ms) * 1000);
    }
    ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
    ::_exit(0);
  };
  const run_result r = run_with(o, threads, block);
  if (writer > 0) {
    ::kill(writer, SIGKILL); // still holding the FIFO, or waiting for a run that never opened it
    while (::waitpid(writer, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return r;
}

// Every edge file, from a FIFO written without pauses and with pauses of 30 ms (longer than the
// reading thread's tick), at two settings of threads and blocks: the run of one thread on the
// regular file. Without the main thread reading on where the writer pauses, the stars before a
// pause would wait for the next block.
TEST(FifoInput, EveryEdgeFileAsOneThread) {
  for (const edge_file &f : edge_files) {
    SCOPED_TRACE(f.name);
    const std::string input = edge_bytes(f);
    const run_result one = run_with(input, "1");
    for (int pause : {0, 30}) {
      SCOPED_TRACE("pause " + std::to_string(pause));
      EXPECT_TRUE(same_run(run_from_fifo(input, "3", std::to_string(3 * line_length), pause), one));
      EXPECT_TRUE(same_run(run_from_fifo(input, "8", "", pause), one));
    }
  }
}

// A fault stop, and the end of the data, come without waiting for a writer that holds the FIFO
// open: the run ends while the writer still holds it (8 s), with the bytes of one thread.
TEST(FifoInput, AFaultStopsWhileTheWriterHoldsTheFifo) {
  std::string input;
  for (int i = 0; i < 3000; ++i)
    input += i == 2500 ? star_line(i, nullptr, "0") : star_line(i);
  const run_result one = run_with(input, "1");
  ASSERT_EQ(one.status, 3);
  const auto began = std::chrono::steady_clock::now();
  const run_result r = run_from_fifo(input, "8", "4096", 0, 8000);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(6));
  EXPECT_TRUE(same_run(r, one));
}

} // namespace
