// The arithmetic fault stop, end to end: which star stops the run, with which reason, and what
// the run leaves behind (console text, standard error, the table, the exit status).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "datafiles/star_reader.h"
#include "datafiles/text_stream.h"
#include "datafiles/velocity_writer.h"
#include "driver/float_environment.h"
#include "driver/stop.h"
#include "kinematics/transform.h"
#include "support/bits.h"
#include "support/row_name.h"
#include "support/run_program.h"
#include "support/star_values.h"
#include "support/string_source.h"

namespace {

using tavrim_test::bits_of;
using tavrim_test::closing_bytes;
using tavrim_test::float_from_bits;
using tavrim_test::introduction_bytes;
using tavrim_test::progress_bytes;
using tavrim_test::run_options;
using tavrim_test::run_result;
using tavrim_test::run_tavrim;
using tavrim_test::star;
using tavrim_test::string_source;

std::string fault_bytes(const std::string &reason) {
  return "Floating point error: " + reason + ".\r\nAbnormal program termination\r\n";
}

// Good stars around the one under test; their lines are those of the example file.
const std::string before_stars = "Sample-1 5.5 -12.5 0.1 0.02 -0.2 12.5\n"
                                 "Sample-2 18 45.0 .02 -0.03 4e-2 -30\n"
                                 "Sample-3   0.75   -60.5   0.25   1.2   -0.8   +7.25\n";
const std::string before_console =
    progress_bytes("Sample-1") + progress_bytes("Sample-2") + progress_bytes("Sample-3");
const std::string before_table = "                 Sample-1   3.1 -13.3  -7.8\r\n"
                                 "                 Sample-2  16.9 -26.9  -5.8\r\n"
                                 "                 Sample-3  10.2 -26.3   1.9\r\n";
const std::string after_stars = "Sample-1 5.5 -12.5 0.1 0.02 -0.2 12.5\n"
                                "Sample-2 18 45.0 .02 -0.03 4e-2 -30\n";
const std::string after_console = progress_bytes("Sample-1") + progress_bytes("Sample-2");
const std::string after_table = "                 Sample-1   3.1 -13.3  -7.8\r\n"
                                "                 Sample-2  16.9 -26.9  -5.8\r\n";

// What a run of the good stars, then `name` with `fields`, then more good stars must leave.
// reason: the fault line's word, or empty when the star does not stop the run, in which case
// line is its table line. read_stop: the stop comes while the record is read, before its
// progress message.
void expect_run_around(const std::string &name, const std::string &fields,
                       const std::string &reason, bool read_stop, const std::string &line) {
  run_options o;
  o.input = before_stars + name + " " + fields + "\n" + after_stars;
  const run_result r = run_tavrim(o);
  EXPECT_EQ(r.signal, 0);
  ASSERT_TRUE(r.has_table);
  if (reason.empty()) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, introduction_bytes() + before_console + progress_bytes(name) + after_console +
                         closing_bytes);
    EXPECT_EQ(r.table, before_table + line + after_table);
    return;
  }
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, fault_bytes(reason));
  EXPECT_EQ(r.out, introduction_bytes() + before_console + (read_stop ? "" : progress_bytes(name)));
  EXPECT_EQ(r.table, before_table);
}

struct stop_case {
  const char *name;   // the row's name, also the star's name
  const char *fields; // alpha delta par miua miud vel, as written in the record
  const char *reason; // "" when the run goes on
  bool read_stop;     // the stop comes while the record is read
  const char *line;   // with no stop: the star's table line
};

void PrintTo(const stop_case &c, std::ostream *os) { *os << c.name << ": " << c.fields; }

class StopTable : public testing::TestWithParam<stop_case> {};

TEST_P(StopTable, StopsAtTheStarWithItsReason) {
  const stop_case &c = GetParam();
  expect_run_around(c.name, c.fields, c.reason, c.read_stop, c.line);
}

// alpha = delta = 0 unless a row says otherwise: A's first column is (1, 0, 0), so U, V, W are
// row 1, 2, 3 of T applied to (vel, k miua / par, k miud / par).
const stop_case stop_cases[] = {
    // The first division by par is the second term of U; its dividend T12 k miua is nonzero.
    {"ZeroParMotion", "0 0 0 1 0 0", "Divide by 0", false, ""},
    // 0 / 0.
    {"ZeroParNoMotion", "0 0 0 0 0 0", "Domain", false, ""},
    {"MinusZeroPar", "0 0 -0 1 0 0", "Divide by 0", false, ""},
    {"MinusZeroParNoMotion", "0 0 -0 0 0 0", "Domain", false, ""},
    // An infinite dividend over zero gives an infinity and raises nothing: the third term of U,
    // the first finite dividend, decides.
    {"ZeroParInfMiuaThenMiud", "0 0 0 +INF 1 0", "Divide by 0", false, ""},
    {"ZeroParInfMiuaZeroMiud", "0 0 0 +INF 0 0", "Domain", false, ""},
    // U = T12 k / par: 0.87276 * 4.74057 / 1.2e-38 = 3.45e38, above the largest float
    // 3.4028235e38; at 1.25e-38 it is 3.31e38 and fits.
    {"ParTinyOverflowsU", "0 0 1.2e-38 1 0 0", "Overflow", false, ""},
    {"ParTinyFits", "0 0 1.25e-38 1 0 0", "", false,
     "              ParTinyFits 330990406891627127000000000000000000000.0 "
     "-170793262929226633000000000000000000000.0 -71438495211283476100000000000000000000.0\r\n"},
    // A subnormal operand is used at its value: the quotient overflows, nothing says Denormal.
    {"ParSubnormal", "0 0 1e-40 1 0 0", "Overflow", false, ""},
    // The velocity vector (vel, k miua / par, k miud / par) points along row 2 (row 3) of T with
    // a length of about 3.6e38: U (U and V) stay far inside the float range, V (W) leaves it.
    // OnlyOneComponentOverflows below checks that in this process.
    {"OnlyVOverflows", "0 0 1e-30 -3.41997e7 5.65436e7 1.773828e38", "Overflow", false, ""},
    {"OnlyWOverflows", "0 0 1e-30 -1.43049e7 3.49477e7 -3.12336e38", "Overflow", false, ""},
    // An infinite or NaN angle is outside the sine and cosine limit.
    {"AlphaPlusInf", "+INF 0 1 0 0 0", "Domain", false, ""},
    {"AlphaMinusInf", "-INF 0 1 0 0 0", "Domain", false, ""},
    {"DeltaMinusInf", "0 -INF 1 0 0 0", "Domain", false, ""},
    {"AlphaNan", "+NAN 0 1 0 0 0", "Domain", false, ""},
    {"DeltaNan", "0 -NAN 1 0 0 0", "Domain", false, ""},
    // U: second term +inf (T12 > 0), third term -inf (T13 > 0, miud -inf): inf - inf.
    {"InfMiuaMinusInfMiud", "0 0 1 +INF -INF 0", "Domain", false, ""},
    // U: T11 vel and T12 k miua both +inf; V: T21 vel +inf, T22 k miua -inf: inf - inf at V.
    {"InfVelInfMiua", "0 0 1 +INF 0 +INF", "Domain", false, ""},
    // inf / inf in the second term of U.
    {"InfParInfMiua", "0 0 +INF +INF 0 0", "Domain", false, ""},
    // Infinities alone pass through: every sum has terms of one sign.
    {"InfMiua", "0 0 1 +INF 0 0", "", false, "                  InfMiua  +INF  -INF  -INF\r\n"},
    {"InfVel", "0 0 1 0 0 -INF", "", false, "                   InfVel  -INF  -INF  +INF\r\n"},
    // An infinite par makes the second and third terms zero: T applied to (10, 0, 0).
    {"InfPar", "0 0 +INF 1 1 10", "", false, "                   InfPar   0.7   4.9  -8.7\r\n"},
    // A quiet NaN passes through every operation and keeps its sign.
    {"NanPar", "0 0 -NAN 1 0 0", "", false, "                   NanPar  -NAN  -NAN  -NAN\r\n"},
    {"NanMiua", "0 0 1 +NAN 0 0", "", false, "                  NanMiua  +NAN  +NAN  +NAN\r\n"},
    {"NanVel", "0 0 1 0 0 -NAN", "", false, "                   NanVel  -NAN  -NAN  -NAN\r\n"},
    // The digits scaled past the extended range (about 1.19e4932), in each of the six fields.
    {"ReadAlpha2e4932", "2e4932 0 1 0 0 0", "Overflow", true, ""},
    {"ReadDelta2e4932", "0 -2e4932 1 0 0 0", "Overflow", true, ""},
    {"ReadPar2e4932", "0 0 2e4932 0 0 0", "Overflow", true, ""},
    {"ReadMiua10e4932", "0 0 1 10e4932 0 0", "Overflow", true, ""},
    {"ReadMiud10e4932", "0 0 1 0 -10e4932 0", "Overflow", true, ""},
    {"ReadVel2e4932", "0 0 1 0 0 2e4932", "Overflow", true, ""},
};

INSTANTIATE_TEST_SUITE_P(Stars, StopTable, testing::ValuesIn(stop_cases), tavrim_test::row_name);

// The two one-component rows above do what they claim: with the traps masked (this process),
// the earlier components are finite and small, the named one is infinite.
TEST(StopTableRows, OnlyOneComponentOverflows) {
  tavrim::star_record s;
  s.par = 1e-30f;
  tavrim::space_velocity v;

  s.miua = -3.41997e7f;
  s.miud = 5.65436e7f;
  s.vel = 1.773828e38f;
  tavrim::compute_space_velocity(s, tavrim::fixed_constants, v);
  EXPECT_LT(std::fabs(v.U), 1e37f);
  EXPECT_TRUE(std::isinf(v.V));

  s.miua = -1.43049e7f;
  s.miud = 3.49477e7f;
  s.vel = -3.12336e38f;
  tavrim::compute_space_velocity(s, tavrim::fixed_constants, v);
  EXPECT_LT(std::fabs(v.U), 1e37f);
  EXPECT_LT(std::fabs(v.V), 1e37f);
  EXPECT_TRUE(std::isinf(v.W));
}

// The smallest positive float whose angle, as handed to the sine and cosine, is 2^53 or more.
// The angle is a chain of rounded multiplications and a division by positive constants, so it
// does not decrease as the float grows: a bisection over the bit patterns finds it.
float smallest_reaching_limit(double (*angle)(float)) {
  const double limit = 9007199254740992.0; // 2^53
  std::uint32_t lo = 0;                    // angle(0) = 0 < 2^53
  std::uint32_t hi = 0x7f7fffff;           // the largest float: far beyond
  while (hi - lo > 1) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (angle(float_from_bits(mid)) >= limit)
      hi = mid;
    else
      lo = mid;
  }
  return float_from_bits(hi);
}

std::string shortest_text(float x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(x));
  return text;
}

// The argument limit in terms of alpha and delta, derived from the angle conversion itself.
// The threshold stops with Domain, so does its negative, and the float just below runs on.
TEST(ArgumentLimit, ThresholdsOfAlphaAndDelta) {
  struct field {
    const char *name;
    double (*angle)(float);
    float below_bound; // round figures on either side of the limit
    float above_bound;
    // The threshold's bits: the angle conversion is exact arithmetic rounded at fixed points,
    // so the bisection must land on exactly this float.
    std::uint32_t threshold_bits;
    // The record's fields before and after the value under test.
    const char *pattern_before;
    const char *pattern_after;
  };
  const field fields[] = {
      // 3.44049687e16 h, the first float whose angle reaches 2^53 rad.
      {"alpha", tavrim::right_ascension_angle, 3e16f, 4e16f, 0x5af47646u, "", " 0 1 0 0 1"},
      // 5.16074509e17 deg.
      {"delta", tavrim::declination_angle, 5e17f, 6e17f, 0x5ce52ee1u, "0 ", " 1 0 0 1"},
  };
  for (const field &f : fields) {
    SCOPED_TRACE(f.name);
    const float threshold = smallest_reaching_limit(f.angle);
    const float below = std::nextafter(threshold, 0.0f);
    std::printf("%s threshold %s (0x%08x), below it %s (0x%08x)\n", f.name,
                shortest_text(threshold).c_str(), bits_of(threshold), shortest_text(below).c_str(),
                bits_of(below));
    EXPECT_EQ(bits_of(threshold), f.threshold_bits);
    EXPECT_LT(f.below_bound, threshold);
    EXPECT_LE(threshold, f.above_bound);
    EXPECT_GE(f.angle(threshold), 9007199254740992.0);
    EXPECT_LT(f.angle(below), 9007199254740992.0);
    // %.9g gives back the same float: the record holds exactly these values.
    ASSERT_EQ(bits_of(std::strtof(shortest_text(threshold).c_str(), nullptr)), bits_of(threshold));
    ASSERT_EQ(bits_of(std::strtof(shortest_text(below).c_str(), nullptr)), bits_of(below));

    const auto fields_with = [&](float x) {
      return std::string(f.pattern_before) + shortest_text(x) + f.pattern_after;
    };
    expect_run_around("AtLimit", fields_with(threshold), "Domain", false, "");
    expect_run_around("AtMinusLimit", fields_with(-threshold), "Domain", false, "");
    const bool is_alpha = f.angle == tavrim::right_ascension_angle;
    const float a = is_alpha ? below : 0.0f;
    const float d = is_alpha ? 0.0f : below;
    expect_run_around("BelowLimit", fields_with(below), "", false,
                      tavrim_test::reference_line("BelowLimit", a, d, 1.0f, 0.0f, 0.0f, 1.0f));
    // The round figures on either side: 4e16 h and 6e17 deg stop, 3e16 h and 5e17 deg do not.
    expect_run_around("RoundAbove", fields_with(f.above_bound), "Domain", false, "");
    const float ra = is_alpha ? f.below_bound : 0.0f;
    const float rd = is_alpha ? 0.0f : f.below_bound;
    expect_run_around("RoundBelow", fields_with(f.below_bound), "", false,
                      tavrim_test::reference_line("RoundBelow", ra, rd, 1.0f, 0.0f, 0.0f, 1.0f));
  }
}

struct position_case {
  const char *name;
  int good_stars; // stars before the faulting one
  bool earlier_table;
};

void PrintTo(const position_case &c, std::ostream *os) { *os << c.name; }

class StopPosition : public testing::TestWithParam<position_case> {};

// After a stop the table holds exactly the whole lines of the stars before the faulting one,
// wherever the stop falls against the streams' buffers; the console holds every message.
TEST_P(StopPosition, TableHoldsTheWholeLinesBeforeTheStop) {
  const position_case &c = GetParam();
  std::string input;
  std::string console = introduction_bytes();
  std::string table;
  for (int i = 0; i < c.good_stars; ++i) {
    const tavrim_test::generated_star s = tavrim_test::make_star(i);
    ASSERT_EQ(s.line.size(), 45u) << s.line; // 44 characters and the CR
    input += s.record;
    console += progress_bytes(s.name);
    table += s.line;
  }
  input += "Faulty 0 0 0 1 0 0\n";
  console += progress_bytes("Faulty");
  for (int i = 0; i < 5; ++i)
    input += tavrim_test::make_star(c.good_stars + 1 + i).record;

  run_options o;
  o.input = input;
  if (c.earlier_table)
    o.earlier_output = std::string(100000, 'x'); // longer than anything the run writes
  const run_result r = run_tavrim(o);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, fault_bytes("Divide by 0"));
  EXPECT_TRUE(tavrim_test::same_bytes(r.out, console));
  ASSERT_TRUE(r.has_table);
  EXPECT_TRUE(tavrim_test::same_bytes(r.table, table));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopPosition,
    testing::Values(
        // The table exists and is empty, whether new or left by an earlier run.
        position_case{"FirstStar", 0, false}, position_case{"FirstStarEarlierTable", 0, true},
        // 12 and 30 lines, 528 and 1320 characters: a few whole lines inside the run's first
        // 65536-character block, which the stop writes out line by line.
        position_case{"ThirteenthStar", 12, false}, position_case{"AfterThirtyLines", 30, false},
        // 2000 lines: 88000 characters, past the 65536-character block of a run, which the
        // stream wrote in the middle of line 1490; the console is past it too.
        position_case{"AfterTwoThousandLines", 2000, true}),
    tavrim_test::row_name);

// On a terminal the faulting star's message is shown before the computation, and the fault line
// continues its console line.
TEST(StopOnTerminal, FaultLineContinuesTheProgressLine) {
  TAVRIM_SKIP_WITHOUT_TERMINAL(true);
  run_options o;
  o.input = before_stars + "ZeroPar 0 0 0 1 0 0\n" + after_stars;
  o.terminal = true;
  o.error_on_terminal = true;
  const run_result r = run_tavrim(o);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, introduction_bytes() + before_console +
                       "\r\nComputing velocities for ZeroPar...Floating point error: Divide by 0."
                       "\r\nAbnormal program termination\r\n");
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.has_table);
  EXPECT_EQ(r.table, before_table);
}

TEST(StopOnTerminal, ProgressMessageIsOnTheTerminalWhenErrorsGoElsewhere) {
  TAVRIM_SKIP_WITHOUT_TERMINAL(true);
  run_options o;
  o.input = before_stars + "ReadStop 0 0 1 0 0 2e4932\n" + after_stars;
  o.terminal = true;
  run_result r = run_tavrim(o);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, introduction_bytes() + before_console);
  EXPECT_EQ(r.err, fault_bytes("Overflow"));

  o.input = before_stars + "ZeroPar 0 0 0 0 0 0\n" + after_stars;
  r = run_tavrim(o);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, introduction_bytes() + before_console + progress_bytes("ZeroPar"));
  EXPECT_EQ(r.err, fault_bytes("Domain"));
}

// --- Nothing of the run follows the fault ---------------------------------------------------
//
// A child process sets up the run's environment with streams that write to pipes, does one
// step of a run and then writes a marker. The parent sees what each stream delivered and whether
// the marker came.

struct child_outcome {
  int status = -1;
  std::string table;
  std::string console;
  std::string err;
  std::string marker;
};

child_outcome run_step_in_child(
    const std::function<void(tavrim::output_stream &table, tavrim::output_stream &console)> &step) {
  int pipes[4][2]; // table, console, standard error, marker
  for (auto &p : pipes) {
    if (::pipe(p) != 0)
      throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    for (auto &p : pipes)
      ::close(p[0]);
    ::dup2(pipes[2][1], STDERR_FILENO);
    int table_fd = pipes[0][1];
    int console_fd = pipes[1][1];
    tavrim::output_stream table(tavrim::fd_write, &table_fd);
    tavrim::output_stream console(tavrim::fd_write, &console_fd);
    tavrim::setup_float_environment();
    tavrim::register_fault_outputs(&table, &console);
    // What the run had finished before the step: two whole lines and the start of a third.
    static const char lines[] = "  first line\n  second line\n  unfinished";
    static const char message[] = "\nComputing velocities for X...";
    table.write(lines, sizeof lines - 1);
    console.write(message, sizeof message - 1);
    step(table, console);
    static const char marker[] = "after the step";
    ssize_t put = ::write(pipes[3][1], marker, sizeof marker - 1);
    (void)put;
    _exit(0);
  }
  for (auto &p : pipes)
    ::close(p[1]);
  child_outcome c;
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus))
    c.status = WEXITSTATUS(wstatus);
  c.table = tavrim_test::drain_descriptor(pipes[0][0]);
  c.console = tavrim_test::drain_descriptor(pipes[1][0]);
  c.err = tavrim_test::drain_descriptor(pipes[2][0]);
  c.marker = tavrim_test::drain_descriptor(pipes[3][0]);
  for (auto &p : pipes)
    ::close(p[0]);
  return c;
}

// Computes one star (and, given a table, writes its line), as a pass of the run does.
void compute(float alpha, float delta, float par, float miua, float miud, float vel,
             tavrim::output_stream *table_after) {
  tavrim::space_velocity v;
  tavrim::compute_space_velocity(star(alpha, delta, par, miua, miud, vel), tavrim::fixed_constants,
                                 v);
  if (table_after != nullptr)
    tavrim::write_velocity_line(*table_after, "X", 1, v.U, v.V, v.W);
}

struct step_case {
  const char *name;
  std::function<void(tavrim::output_stream &, tavrim::output_stream &)> step;
  const char *reason; // "" when the step raises nothing
};

TEST(NothingFollowsTheFault, ChildStopsAtTheFaultingOperation) {
  static constexpr float infinity = std::numeric_limits<float>::infinity();
  const step_case cases[] = {
      {"DivideByZeroInU", [](auto &, auto &) { compute(0, 0, 0, 1, 0, 0, nullptr); },
       "Divide by 0"},
      {"InfiniteAngleAtA11", [](auto &, auto &) { compute(infinity, 0, 1, 0, 0, 0, nullptr); },
       "Domain"},
      // The stop is at the store of W: no character of the line reaches the table's buffer, so
      // the stop's write-out of whole lines shows none of it.
      {"OnlyWOverflowsThenLine",
       [](auto &table, auto &) {
         compute(0, 0, 1e-30f, -1.43049e7f, 3.49477e7f, -3.12336e38f, &table);
       },
       "Overflow"},
      // Nothing but the marker follows the store of W: the stop must come at the store itself.
      {"OnlyWOverflowsThenMarker",
       [](auto &, auto &) {
         compute(0, 0, 1e-30f, -1.43049e7f, 3.49477e7f, -3.12336e38f, nullptr);
       },
       "Overflow"},
      {"ReadingOverflow",
       [](auto &, auto &) {
         string_source m{"Big 0 0 1 0 0 2e4932\n"};
         tavrim::input_stream f(&string_source::read, &m);
         tavrim::star_record s;
         tavrim::read_star_record(f, s);
       },
       "Overflow"},
      // The harness itself: a good star and its line, then the marker.
      {"GoodStarThenLine", [](auto &table, auto &) { compute(0, 0, 1, 0, 0, 1, &table); }, ""},
  };
  for (const step_case &c : cases) {
    SCOPED_TRACE(c.name);
    const child_outcome o = run_step_in_child(c.step);
    if (*c.reason == '\0') {
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.marker, "after the step");
      EXPECT_EQ(o.err, "");
      // Nothing flushed the streams: their text is still in their buffers.
      EXPECT_EQ(o.table, "");
      continue;
    }
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.marker, "");
    EXPECT_EQ(o.err, fault_bytes(c.reason));
    EXPECT_EQ(o.table, "  first line\r\n  second line\r\n");
    EXPECT_EQ(o.console, "\r\nComputing velocities for X...");
  }
}

} // namespace
