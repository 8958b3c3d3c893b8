// A run ended from outside by a signal whose default action ends the process: every finished
// line is written out, the console text too, one message says how far the table got, and the
// process ends by the signal (a core dump where that is its default, none in these runs).
#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <string>
#include <vector>

#include "support/row_name.h"
#include "support/run_program.h"

namespace {

using tavrim_test::interrupt_options;
using tavrim_test::introduction_bytes;
using tavrim_test::progress_bytes;
using tavrim_test::run_interrupted;
using tavrim_test::run_result;

struct interrupt_case {
  const char *name;
  int signal;
  const char *signal_name;
  int stars; // records in the FIFO before the signal
  bool terminal;
};

void PrintTo(const interrupt_case &c, std::ostream *os) { *os << c.name; }

class Interrupted : public testing::TestWithParam<interrupt_case> {};

// The signal comes while the run waits for record stars + 1: the table holds exactly the lines
// of the first stars, whether they were still in the stream's buffer (fewer than 1490 lines)
// or partly written already (2000 lines: the buffer went out in the middle of line 1490).
TEST_P(Interrupted, WritesOutTheFinishedLinesAndEndsByTheSignal) {
  const interrupt_case &c = GetParam();
  TAVRIM_SKIP_WITHOUT_TERMINAL(c.terminal);
  interrupt_options o;
  o.signal = c.signal;
  o.stars = static_cast<std::size_t>(c.stars);
  o.terminal = c.terminal;
  o.earlier_output = std::string(100000, 'x');
  std::string console = introduction_bytes();
  std::string table;
  for (int i = 0; i < c.stars; ++i) {
    const tavrim_test::generated_star s = tavrim_test::make_star(i);
    o.records += s.record;
    console += progress_bytes(s.name);
    table += s.line;
  }
  // The reader takes the white space after a record's last number up to the next character, so
  // a record is complete only once something follows it: the start of the next name.
  o.records += "Unfinished";
  run_result r = run_interrupted(o);
#ifdef TAVRIM_EMULATOR
  // The emulator reports a signal whose default action dumps core in a line of its own.
  const std::size_t own = r.err.find("qemu: uncaught target signal");
  if (own != std::string::npos)
    r.err.erase(own);
#endif
  EXPECT_EQ(r.signal, c.signal);
  EXPECT_EQ(r.err, std::string("tavrim: interrupted by ") + c.signal_name +
                       "; tavrim.out holds the lines of the first " + std::to_string(c.stars) +
                       (c.stars == 1 ? " star" : " stars") + "\r\n");
  EXPECT_TRUE(tavrim_test::same_bytes(r.out, console));
  ASSERT_TRUE(r.has_table);
  EXPECT_TRUE(tavrim_test::same_bytes(r.table, table));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    testing::Values(interrupt_case{"IntAfterThree", SIGINT, "SIGINT", 3, false},
                    interrupt_case{"IntAfterThreeOnTerminal", SIGINT, "SIGINT", 3, true},
                    interrupt_case{"TermAfterOne", SIGTERM, "SIGTERM", 1, false},
                    interrupt_case{"HupBeforeAnyRecord", SIGHUP, "SIGHUP", 0, true},
                    interrupt_case{"TermAfterTwoThousand", SIGTERM, "SIGTERM", 2000, false},
                    interrupt_case{"IntAfterTwoThousandOnTerminal", SIGINT, "SIGINT", 2000, true}),
    tavrim_test::row_name);

// Every signal of the class: the same stop, after three stars and after 2000 (the table's buffer
// written out in the middle of a line).
std::vector<interrupt_case> class_cases() {
  struct named {
    int signal;
    const char *name;
  };
  std::vector<named> signals = {
      {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},
      {SIGTERM, "SIGTERM"},     {SIGALRM, "SIGALRM"},     {SIGUSR1, "SIGUSR1"},
      {SIGUSR2, "SIGUSR2"},     {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
      {SIGXCPU, "SIGXCPU"},     {SIGIO, "SIGIO"},         {SIGPWR, "SIGPWR"},
      {SIGSTKFLT, "SIGSTKFLT"},
  };
#ifndef TAVRIM_EMULATOR
  // The emulator keeps real-time signals of its own: their numbers differ from the host's.
  signals.push_back({SIGRTMIN, "SIGRTMIN"});
  signals.push_back({SIGRTMIN + 3, "SIGRTMIN+3"});
  signals.push_back({SIGRTMAX, nullptr});
#endif
  // The rows point into these; a deque never moves what it holds.
  static std::deque<std::string> texts;
  std::vector<interrupt_case> cases;
  for (const named &s : signals) {
    texts.push_back(s.name != nullptr ? s.name : "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN));
    const std::string &shown = texts.back();
    for (int stars : {3, 2000}) {
      std::string row = shown.substr(3);
      if (const std::size_t plus = row.find('+'); plus != std::string::npos)
        row.replace(plus, 1, "Plus");
      texts.push_back(row + "After" + std::to_string(stars));
      cases.push_back({texts.back().c_str(), s.signal, shown.c_str(), stars, false});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Class, Interrupted, testing::ValuesIn(class_cases()),
                         tavrim_test::row_name);

// A signal while tavrim.in is being opened (a FIFO with no writer yet): the table of an earlier
// run has not been touched and keeps its bytes.
TEST(InterruptedEarly, WhileOpeningTheInputLeavesTheEarlierTable) {
  interrupt_options o;
  o.signal = SIGINT;
  o.stars = 0;
  o.before_input = true;
  o.earlier_output = "earlier\r\n";
  const run_result r = run_interrupted(o);
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(r.err, "tavrim: interrupted by SIGINT\r\n");
  EXPECT_EQ(r.out, introduction_bytes());
  ASSERT_TRUE(r.has_table);
  EXPECT_EQ(r.table, "earlier\r\n");
}

// A run started with SIGHUP ignored (nohup) keeps ignoring it and ends normally.
TEST(InterruptedEarly, IgnoredHangupDoesNotEndTheRun) {
  interrupt_options o;
  o.signal = SIGHUP;
  o.ignored = true;
  o.stars = 2;
  std::string table;
  std::string console = introduction_bytes();
  for (int i = 0; i < 2; ++i) {
    const tavrim_test::generated_star s = tavrim_test::make_star(i);
    o.records += s.record;
    console += progress_bytes(s.name);
    table += s.line;
  }
  o.records += "Unfinished"; // the name of a record that the end of the data cuts short
  const run_result r = run_interrupted(o);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavrim.in:3: star Unfinished: the file ends before field 2, alpha (right "
                   "ascension); record skipped\r\n");
  EXPECT_EQ(r.out, console + tavrim_test::closing_bytes);
  EXPECT_EQ(r.table, table);
}

} // namespace
