// A normal run of the real executable: console bytes, the velocity table, the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/row_name.h"
#include "support/run_program.h"

namespace {

using tavrim_test::closing_bytes;
using tavrim_test::introduction_bytes;
using tavrim_test::progress_bytes;
using tavrim_test::run_options;
using tavrim_test::run_result;
using tavrim_test::run_tavrim;

const std::string sample_1 = "Sample-1 5.5 -12.5 0.1 0.02 -0.2 12.5";
const std::string sample_2 = "Sample-2 18 45.0 .02 -0.03 4e-2 -30";
const std::string sample_3 = "Sample-3   0.75   -60.5   0.25   1.2   -0.8   +7.25";

// The three lines of the example, 45 bytes each. None of the nine values lies near a rounding
// boundary of its decimal (3.134, -13.305, -7.758; 16.873, -26.880, -5.767; 10.244, -26.307,
// 1.857 in double arithmetic).
const std::string sample_table = "                 Sample-1   3.1 -13.3  -7.8\r\n"
                                 "                 Sample-2  16.9 -26.9  -5.8\r\n"
                                 "                 Sample-3  10.2 -26.3   1.9\r\n";

const std::string sample_console = introduction_bytes() + progress_bytes("Sample-1") +
                                   progress_bytes("Sample-2") + progress_bytes("Sample-3") +
                                   closing_bytes;

void expect_sample_run(const run_result &r) {
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, sample_console);
  ASSERT_TRUE(r.has_table);
  EXPECT_EQ(r.table.size(), 135u);
  EXPECT_EQ(r.table, sample_table);
}

struct input_variant {
  const char *name;
  std::string bytes;
};

std::string to_string(const input_variant &v) { return v.name; }

class ExampleFile : public testing::TestWithParam<input_variant> {};

// Every way of ending or spelling the example file gives three passes and the same 135 bytes.
TEST_P(ExampleFile, GivesThreeStarsAndTheirLines) {
  expect_sample_run(run_tavrim(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ExampleFile,
    testing::Values(
        input_variant{"LineFeeds", sample_1 + "\n" + sample_2 + "\n" + sample_3 + "\n"},
        input_variant{"CarriageReturnLineFeeds",
                      sample_1 + "\r\n" + sample_2 + "\r\n" + sample_3 + "\r\n"},
        // The last number ends at the end of the data: the read that takes it sets the end.
        input_variant{"NoFinalLineEnd", sample_1 + "\n" + sample_2 + "\n" + sample_3},
        input_variant{"BlankLinesAndSpacesAfter",
                      sample_1 + "\n" + sample_2 + "\n" + sample_3 + "   \n\n \t\r\n\n   "},
        // Nothing after the Ctrl-Z is read: not the fourth record, not the broken bytes.
        input_variant{"CtrlZThenGarbage", sample_1 + "\n" + sample_2 + "\n" + sample_3 + "\n" +
                                              std::string("\x1a") + "Sample-4 1 2 3 4 5 6\n" +
                                              std::string("\x00\xff junk 1e4932 +inf", 19)},
        // A Ctrl-Z right after the last digit ends the data there, like the end of the file.
        input_variant{"CtrlZRightAfterLastDigit",
                      sample_1 + "\n" + sample_2 + "\n" + sample_3 + "\x1a" + "9 9 9"},
        input_variant{"LinesSplitAndJoined",
                      "\n\n" + sample_1 + " Sample-2 18 45.0\n.02 -0.03\n4e-2 -30\n" + sample_3}),
    [](const testing::TestParamInfo<input_variant> &row) { return to_string(row.param); });

TEST(Run, EmptiesAnEarlierLongerTable) {
  run_options o;
  o.input = sample_1 + "\n" + sample_2 + "\n" + sample_3 + "\n";
  std::string earlier;
  for (int i = 0; i < 40; ++i)
    earlier += "                   EARLIER   1.0   2.0   3.0\r\n";
  o.earlier_output = earlier; // 1800 bytes: longer than what the run writes
  expect_sample_run(run_tavrim(o));
}

TEST(Run, CommandLineArgumentsAreIgnored) {
  run_options o;
  o.input = sample_1 + "\n" + sample_2 + "\n" + sample_3 + "\n";
  o.arguments = {"--help", "-v", "other.in", ""};
  expect_sample_run(run_tavrim(o));
}

// Standard output to a file and to a terminal differ in when the text leaves, not in what.
TEST(Run, TerminalAndRedirectedOutputAreTheSameBytes) {
  TAVRIM_SKIP_WITHOUT_TERMINAL(true);
  run_options o;
  o.input = sample_1 + "\n" + sample_2 + "\n" + sample_3 + "\n";
  const run_result to_file = run_tavrim(o);
  o.terminal = true;
  const run_result to_terminal = run_tavrim(o);
  expect_sample_run(to_file);
  expect_sample_run(to_terminal);
  EXPECT_EQ(to_terminal.out, to_file.out);
}

// A name with control bytes (a terminal's retitle sequence, ESC and BEL) cannot drive the user's
// terminal: there its bytes that are not printable show as \xHH, as in messages. Redirected
// output and the table keep every byte.
TEST(Run, TerminalShowsControlBytesOfANameEscaped) {
  TAVRIM_SKIP_WITHOUT_TERMINAL(true);
  const std::string name = "\x1b]0;TITLE\x07\xce\xb1\\";
  run_options o;
  o.input = name + " 5.5 -12.5 0.1 0.02 -0.2 12.5\n";
  const std::string line = std::string(25 - name.size(), ' ') + name + "   3.1 -13.3  -7.8\r\n";
  const run_result to_file = run_tavrim(o);
  o.terminal = true;
  const run_result to_terminal = run_tavrim(o);
  for (const run_result *r : {&to_file, &to_terminal}) {
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(r->err, "");
    EXPECT_EQ(r->table, line);
  }
  EXPECT_EQ(to_file.out, introduction_bytes() + progress_bytes(name) + closing_bytes);
  EXPECT_EQ(to_terminal.out, introduction_bytes() +
                                 progress_bytes("\\x1b]0;TITLE\\x07\\xce\\xb1\\x5c") +
                                 closing_bytes);
}

// Thousands of stars: the console text and the table are the exact concatenation of each star's
// text, far past any buffer size of the streams, on a file and on a terminal.
TEST(Run, LongRunIsTheExactConcatenation) {
  TAVRIM_SKIP_WITHOUT_TERMINAL(true);
  constexpr int stars = 3000;
  std::string input;
  std::string console = introduction_bytes();
  std::string table;
  for (int i = 0; i < stars; ++i) {
    const tavrim_test::generated_star s = tavrim_test::make_star(i);
    input += s.record;
    console += progress_bytes(s.name);
    table += s.line;
  }
  console += closing_bytes;
  ASSERT_EQ(table.size(), 45u * stars); // every line 44 characters and its CR
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "standard output on a terminal" : "standard output to a file");
    run_options o;
    o.input = input;
    o.terminal = terminal;
    const run_result r = run_tavrim(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(tavrim_test::same_bytes(r.out, console));
    ASSERT_TRUE(r.has_table);
    EXPECT_TRUE(tavrim_test::same_bytes(r.table, table));
  }
}

struct empty_input {
  const char *name;
  std::string bytes;
};

class NoRecords : public testing::TestWithParam<empty_input> {};

// No record at all: the introduction and the closing text, an empty table, a normal end.
TEST_P(NoRecords, GiveIntroductionClosingAndAnEmptyTable) {
  run_options o;
  o.input = GetParam().bytes;
  o.earlier_output = "                   EARLIER   1.0   2.0   3.0\r\n";
  const run_result r = run_tavrim(o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, introduction_bytes() + closing_bytes);
  ASSERT_TRUE(r.has_table);
  EXPECT_EQ(r.table, "");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, NoRecords,
    testing::Values(empty_input{"Empty", ""},
                    // All six white-space bytes, and carriage returns that are dropped.
                    empty_input{"OnlyWhiteSpace", "  \n\n\t\v\f\r\n   \r"},
                    // The data ends at the Ctrl-Z: what follows would be a record.
                    empty_input{"CtrlZFirst", "\x1aSample-1 5.5 -12.5 0.1 0.02 -0.2 12.5\n"},
                    empty_input{"WhiteSpaceThenCtrlZ", "\n \n\x1a"}),
    tavrim_test::row_name);

} // namespace
