// End-to-end runs of tavrim on input that it cannot fully use and on files that fail: what the
// console, standard error, tavrim.out and the exit status show for each kind of problem.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "datafiles/text_stream.h"
#include "kinematics/star.h"
#include "support/run_program.h"

namespace {

using tavrim_test::crlf;
using tavrim_test::introduction_bytes;
using tavrim_test::run_options;
using tavrim_test::run_result;
using tavrim_test::run_tavrim;

// Every processed record of these tests carries the numbers 1 2 3 4 5 6; its line is then the
// name right-justified in 25 columns and these three numbers.
const char *const numbers = " 1 2 3 4 5 6";
std::string table_line(const std::string &name) {
  std::string pad = name.size() < 25 ? std::string(25 - name.size(), ' ') : std::string();
  return pad + name + "  10.8   4.5  -1.1\r\n";
}
std::string table_of(const std::vector<std::string> &names) {
  std::string t;
  for (const std::string &n : names)
    t += table_line(n);
  return t;
}
// The console of a run that got through its loop: introduction, one progress message per
// processed star, closing text.
std::string console_of(const std::vector<std::string> &names) {
  std::string c = introduction_bytes();
  for (const std::string &n : names)
    c += "\r\nComputing velocities for " + n + "...";
  return c + "\r\n\r\n";
}

// Input that a run must never get to read: its first number overflows the extended range while
// it is scaled, which would end the run with the fault stop (status 3).
const char *const unreadable_record = "Boom 2e4932 1 2 3 4 5\r\n";

// ---------------------------------------------------------------------------------------------
// Files that cannot be opened. The run prints the introduction, one message, and ends with
// status 1 without the closing text.

struct open_case {
  const char *name;
  bool with_input;                       // a regular tavrim.in holding unreadable_record
  bool with_earlier_table;               // tavrim.out of an earlier run: "earlier\r\n"
  void (*setup)(const std::string &dir); // makes the file that cannot be opened
  const char *err;                       // the whole of standard error
  bool table_after;                      // tavrim.out is a regular file after the run
};

void no_setup(const std::string &) {}
void in_symlink_loop(const std::string &d) {
  ASSERT_EQ(::symlink("tavrim.in", (d + "/tavrim.in").c_str()), 0);
}
void in_under_regular_file(const std::string &d) {
  tavrim_test::write_file(d + "/plain", "x");
  ASSERT_EQ(::symlink("plain/tavrim.in", (d + "/tavrim.in").c_str()), 0);
}
void in_socket(const std::string &d) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = d + "/tavrim.in";
  ASSERT_LT(path.size(), sizeof a.sun_path);
  path.copy(a.sun_path, path.size());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ::close(s);
}
void in_directory(const std::string &d) { ASSERT_EQ(::mkdir((d + "/tavrim.in").c_str(), 0755), 0); }
void out_directory(const std::string &d) {
  ASSERT_EQ(::mkdir((d + "/tavrim.out").c_str(), 0755), 0);
}
void out_in_missing_directory(const std::string &d) {
  ASSERT_EQ(::symlink("no-such-directory/tavrim.out", (d + "/tavrim.out").c_str()), 0);
}
void out_symlink_loop(const std::string &d) {
  ASSERT_EQ(::symlink("tavrim.out", (d + "/tavrim.out").c_str()), 0);
}

const open_case open_cases[] = {
    // Without an earlier table, a run that fails at the input must not create one.
    {"InputMissing", false, false, no_setup,
     "tavrim: cannot open tavrim.in: No such file or directory\r\n", false},
    // tavrim.out is opened only after tavrim.in: an earlier table keeps its bytes.
    {"InputMissingEarlierTableSurvives", false, true, no_setup,
     "tavrim: cannot open tavrim.in: No such file or directory\r\n", true},
    // Reasons other than a missing file; root can open none of these either.
    {"InputSymlinkLoop", false, true, in_symlink_loop,
     "tavrim: cannot open tavrim.in: Too many levels of symbolic links\r\n", true},
    {"InputUnderRegularFile", false, true, in_under_regular_file,
     "tavrim: cannot open tavrim.in: Not a directory\r\n", true},
    {"InputIsSocket", false, true, in_socket,
     "tavrim: cannot open tavrim.in: No such device or address\r\n", true},
    // A directory opens, but holds no data: found before tavrim.out is touched.
    {"InputIsDirectory", false, true, in_directory,
     "tavrim: cannot open tavrim.in: Is a directory\r\n", true},
    // The table cannot be created: the input is open, but no record of it is read.
    {"OutputIsDirectory", true, false, out_directory,
     "tavrim: cannot create tavrim.out: Is a directory\r\n", false},
    {"OutputInMissingDirectory", true, false, out_in_missing_directory,
     "tavrim: cannot create tavrim.out: No such file or directory\r\n", false},
    {"OutputSymlinkLoop", true, false, out_symlink_loop,
     "tavrim: cannot create tavrim.out: Too many levels of symbolic links\r\n", false},
};

class OpenProblem : public ::testing::TestWithParam<open_case> {};

TEST_P(OpenProblem, IntroductionOneMessageStatusOne) {
  const open_case &c = GetParam();
  run_options o;
  if (c.with_input)
    o.input = unreadable_record;
  if (c.with_earlier_table)
    o.earlier_output = "earlier\r\n";
  o.setup = c.setup;
  const run_result r = run_tavrim(o);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, introduction_bytes()); // no progress message, no closing text
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.has_table, c.table_after);
  if (c.table_after) {
    EXPECT_EQ(r.table, "earlier\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, OpenProblem, ::testing::ValuesIn(open_cases),
                         [](const ::testing::TestParamInfo<open_case> &i) {
                           return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Records that cannot be used. Each gets one message and neither a progress message nor a line;
// reading goes on where the reader stopped; the run ends with the closing text.

struct record_case {
  std::string name;
  std::string input;
  std::vector<std::string> stars; // the stars processed, in order
  std::string err;
  int status;
};

std::string with_numbers(const std::string &name) { return name + numbers; }

std::vector<record_case> record_cases() {
  const std::string name255(tavrim::name_capacity, 'N');
  const std::string name256(tavrim::name_capacity + 1, 'L');
  const std::string huge(1u << 20, 'H');
  const std::string long_message_24L =
      "tavrim.in:1: star name longer than 255 characters (it begins LLLLLLLLLLLLLLLLLLLLLLLL); "
      "record skipped\r\n";
  return {
      // Not problems: nothing to read is an empty table and status 0.
      {"EmptyFile", "", {}, "", 0},
      {"OnlyWhiteSpace", " \r\n\t\n\v\f  \r\n", {}, "", 0},
      {"OnlyCtrlZThenText", "\x1a" + with_numbers("Hidden"), {}, "", 0},

      // The data ends inside the last record. The message names the line where the record
      // begins, not the line on which the file ends.
      {"NameOnly",
       "Lone\r\n",
       {},
       "tavrim.in:1: star Lone: the file ends before field 2, alpha (right ascension); record "
       "skipped\r\n",
       1},
      // One field short of a record, without a final line end.
      {"SixFieldsAtEnd",
       with_numbers("S") + "\r\nT 1 2 3 4 5",
       {"S"},
       "tavrim.in:2: star T: the file ends before field 7, velocity (radial velocity); record "
       "skipped\r\n",
       1},
      // Blank lines after the cut record: the file ends on line 6, the record begins on line 4.
      {"CutRecordThenBlankLines",
       with_numbers("S") + "\n\n\nT 1 2\n\n",
       {"S"},
       "tavrim.in:4: star T: the file ends before field 4, parallax; record skipped\r\n",
       1},

      // A field that is not a number: the next call begins at the character that failed.
      {"NameWithSpace",
       "Star A 1 2 3 4 5 6\r\n",
       {"A"},
       "tavrim.in:1: star Star: field 2, alpha (right ascension), is not a number; record "
       "skipped\r\n",
       1},
      // x becomes the next record's name and T its fifth field; T's own record follows intact.
      {"OutOfStep",
       "S 1 2 x 4 5 6\r\n" + with_numbers("T") + "\r\n",
       {"T"},
       "tavrim.in:1: star S: field 4, parallax, is not a number; record skipped\r\n"
       "tavrim.in:2: star x: field 5, miua (proper motion in right ascension), is not a number; "
       "record skipped\r\n",
       1},
      // The failed field is placed on its own line (3), the cut record on its first line (3).
      {"FieldOnLaterLine",
       "S 1\r\n2\r\nbad 4 5 6\r\n",
       {},
       "tavrim.in:3: star S: field 4, parallax, is not a number; record skipped\r\n"
       "tavrim.in:3: star bad: the file ends before field 5, miua (proper motion in right "
       "ascension); record skipped\r\n",
       1},

      // Zero bytes: ordinary bytes that are not white space.
      // In a name it is kept: the progress message and the line carry it; no problem at all.
      {"NulInName", std::string("S\0x", 3) + numbers + "\r\n", {std::string("S\0x", 3)}, "", 0},
      // It ends the number 2; where par should begin it is no number; the next call takes it as
      // a name and the data then ends inside that record.
      {"NulAfterNumber",
       std::string("S 1 2\0 3 4 5 6\r\n", 16),
       {},
       "tavrim.in:1: star S: field 4, parallax, is not a number; record skipped\r\n"
       "tavrim.in:1: star \\x00: the file ends before field 6, miud (proper motion in "
       "declination); record skipped\r\n",
       1},
      // A file of zero bytes is one name; the run ends.
      {"OnlyNuls",
       std::string(3, '\0'),
       {},
       "tavrim.in:1: star \\x00\\x00\\x00: the file ends before field 2, alpha (right "
       "ascension); record skipped\r\n",
       1},

      // Names: name_capacity bytes are kept whole and the line takes the room it needs.
      {"NameAtCapacity", with_numbers(name255) + "\n", {name255}, "", 0},
      // One byte more is reported, the record skipped, the next one read in step.
      {"NameOneOverCapacity",
       with_numbers(name256) + "\n" + with_numbers("Next") + "\n",
       {"Next"},
       long_message_24L,
       1},
      // A megabyte-long name: taken whole from the stream, stored no further than capacity.
      {"MegabyteName",
       with_numbers(huge) + "\n" + with_numbers("Next") + "\n",
       {"Next"},
       "tavrim.in:1: star name longer than 255 characters (it begins HHHHHHHHHHHHHHHHHHHHHHHH); "
       "record skipped\r\n",
       1},
      // A long name in a record that is also cut short: one message for the one record.
      {"LongNameAndCutRecord", name256 + " 1 2", {}, long_message_24L, 1},
  };
}

class RecordProblem : public ::testing::TestWithParam<record_case> {};

TEST_P(RecordProblem, ReportedOnceReadingGoesOn) {
  const record_case &c = GetParam();
  const run_result r = run_tavrim(c.input);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, console_of(c.stars));
  EXPECT_EQ(r.err, c.err);
  ASSERT_TRUE(r.has_table);
  EXPECT_EQ(r.table, table_of(c.stars));
}

INSTANTIATE_TEST_SUITE_P(Records, RecordProblem, ::testing::ValuesIn(record_cases()),
                         [](const ::testing::TestParamInfo<record_case> &i) {
                           return i.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// Failing reads and writes.

std::string numbered(std::size_t i) {
  std::string n = std::to_string(i);
  return "S" + std::string(5 - n.size(), '0') + n;
}

void table_on_dev_full(const std::string &d) {
  ASSERT_EQ(::symlink("/dev/full", (d + "/tavrim.out").c_str()), 0);
}

// A table whose lines all fit the stream's buffer fails when it is written at the end.
TEST(WriteError, RefusedAtClosing) {
  run_options o;
  o.input = with_numbers("S") + "\r\n" + with_numbers("T") + "\r\n";
  o.setup = table_on_dev_full;
  const run_result r = run_tavrim(o);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, console_of({"S", "T"}));
  EXPECT_EQ(r.err, "tavrim: error writing tavrim.out: No space left on device\r\n");
}

// More lines than the buffer holds: the first refused line ends the loop, and the error is
// reported once, not once per line.
TEST(WriteError, RefusedLineEndsTheLoop) {
  // Every line is 44 characters. The buffer goes out when a character comes while it holds
  // run_block: that character belongs to line run_block / 44 + 1 (65536 = 44 * 1489 + 20), the
  // last star with a progress message. Twice as many records are offered.
  const std::size_t refused = tavrim::run_block / 44 + 1;
  std::string input;
  std::vector<std::string> shown;
  for (std::size_t i = 1; i <= 2 * refused; ++i) {
    input += with_numbers(numbered(i)) + "\r\n";
    if (i <= refused)
      shown.push_back(numbered(i));
  }
  run_options o;
  o.input = input;
  o.setup = table_on_dev_full;
  const run_result r = run_tavrim(o);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, console_of(shown));
  EXPECT_EQ(r.err, "tavrim: error writing tavrim.out: No space left on device\r\n");
}

// Standard output on a full device: the table is still written whole, the failure is reported
// once at the end, the status is 1.
TEST(WriteError, ConsoleOnDevFull) {
  char dir[] = "/tmp/tavrim-console-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string d = dir;
  tavrim_test::write_file(d + "/tavrim.in", with_numbers("S") + "\r\n");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir) != 0)
      _exit(126);
    const int out = ::open("/dev/full", O_WRONLY);
    const int err = ::open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0)
      _exit(126);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    tavrim_test::exec_tavrim({});
  }
  int ws = 0;
  while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 1);
  EXPECT_EQ(tavrim_test::read_file(d + "/.stderr"),
            "tavrim: error writing standard output: No space left on device\r\n");
  EXPECT_EQ(tavrim_test::read_file(d + "/tavrim.out"), table_line("S"));
  ::unlink((d + "/tavrim.in").c_str());
  ::unlink((d + "/tavrim.out").c_str());
  ::unlink((d + "/.stderr").c_str());
  ::rmdir(dir);
}

// ---------------------------------------------------------------------------------------------
// Files that are one another: nothing is emptied or written; one message, status 1.

const std::string three_records =
    with_numbers("A") + "\r\n" + with_numbers("B") + "\r\n" + with_numbers("C") + "\r\n";

void connect(int fd, const char *file) {
  const int f = ::open(file, O_WRONLY | O_APPEND); // appending: the test sees any byte added
  if (f < 0 || ::dup2(f, fd) < 0)
    _exit(125);
}

struct same_file_case {
  const char *name;
  void (*setup)(const std::string &dir);
  void (*in_child)();
  bool earlier_table;
  std::string out;
  std::string err;
};

void out_symlink_to_in(const std::string &d) {
  ASSERT_EQ(::symlink("tavrim.in", (d + "/tavrim.out").c_str()), 0);
}
void out_hard_link_to_in(const std::string &d) {
  ASSERT_EQ(::link((d + "/tavrim.in").c_str(), (d + "/tavrim.out").c_str()), 0);
}
void nothing_in_child() {}

const same_file_case same_file_cases[] = {
    {"TableIsSymlinkToInput", out_symlink_to_in, nothing_in_child, false, introduction_bytes(),
     "tavrim: tavrim.out is the same file as tavrim.in; neither is touched\r\n"},
    {"TableIsHardLinkToInput", out_hard_link_to_in, nothing_in_child, false, introduction_bytes(),
     "tavrim: tavrim.out is the same file as tavrim.in; neither is touched\r\n"},
    // Standard output is the file: the introduction is not written into it either.
    {"OutputIsInput", no_setup, [] { connect(STDOUT_FILENO, "tavrim.in"); }, true, "",
     "tavrim: standard output is the same file as tavrim.in; nothing is written\r\n"},
    {"OutputIsTable", no_setup, [] { connect(STDOUT_FILENO, "tavrim.out"); }, true, "",
     "tavrim: standard output is the same file as tavrim.out; nothing is written\r\n"},
    // Standard error is the file: the message goes to standard output.
    {"ErrorIsTable", no_setup, [] { connect(STDERR_FILENO, "tavrim.out"); }, true,
     introduction_bytes() +
         "tavrim: standard error is the same file as tavrim.out; nothing is written\r\n",
     ""},
    {"ErrorIsInput", no_setup, [] { connect(STDERR_FILENO, "tavrim.in"); }, true,
     introduction_bytes() +
         "tavrim: standard error is the same file as tavrim.in; nothing is written\r\n",
     ""},
};

class SameFile : public ::testing::TestWithParam<same_file_case> {};

TEST_P(SameFile, LeavesBothFilesAsTheyWere) {
  const same_file_case &c = GetParam();
  run_options o;
  o.input = three_records;
  if (c.earlier_table)
    o.earlier_output = "earlier\r\n";
  o.setup = c.setup;
  o.in_child = c.in_child;
  const run_result r = run_tavrim(o);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.input, three_records);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  if (c.earlier_table) {
    ASSERT_TRUE(r.has_table);
    EXPECT_EQ(r.table, "earlier\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SameFile, ::testing::ValuesIn(same_file_cases),
                         [](const ::testing::TestParamInfo<same_file_case> &i) {
                           return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Standard descriptors closed at the start: no file of the run lands on them.

struct closed_case {
  const char *name;
  int fd;
  std::string out; // with one unusable record ("Lone") after A, B, C
  std::string err;
};

const std::string lone_message =
    "tavrim.in:4: star Lone: the file ends before field 2, alpha (right ascension); record "
    "skipped\r\n";

const closed_case closed_cases[] = {
    {"Input", STDIN_FILENO, console_of({"A", "B", "C"}), lone_message},
    {"Output", STDOUT_FILENO, "", lone_message},
    {"Error", STDERR_FILENO, console_of({"A", "B", "C"}), ""},
};

class ClosedAtStart : public ::testing::TestWithParam<closed_case> {};

TEST_P(ClosedAtStart, TableHoldsOnlyItsLines) {
  const closed_case &c = GetParam();
  run_options o;
  o.input = three_records + "Lone\r\n";
  const int fd = c.fd;
  o.in_child = [fd] { ::close(fd); };
  const run_result r = run_tavrim(o);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  ASSERT_TRUE(r.has_table);
  EXPECT_EQ(r.table, table_of({"A", "B", "C"}));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedAtStart, ::testing::ValuesIn(closed_cases),
                         [](const ::testing::TestParamInfo<closed_case> &i) {
                           return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Standard output a pipe whose reader has gone (tavrim | head): no SIGPIPE death; the table is
// written whole, the failure reported at the end.

void output_to_closed_pipe() {
  int p[2];
  if (::pipe(p) != 0 || ::dup2(p[1], STDOUT_FILENO) < 0)
    _exit(125);
  ::close(p[0]);
  ::close(p[1]);
}

std::vector<std::string> numbered_names(std::size_t n) {
  std::vector<std::string> names;
  std::string input;
  for (std::size_t i = 1; i <= n; ++i)
    names.push_back(numbered(i));
  return names;
}
std::string records_of(const std::vector<std::string> &names) {
  std::string input;
  for (const std::string &n : names)
    input += with_numbers(n) + "\r\n";
  return input;
}

TEST(ClosedPipe, TableWrittenWholeFailureReported) {
  // 3000 progress messages are past the console's block: the failure comes in mid-run.
  for (std::size_t stars : {std::size_t{3}, std::size_t{3000}}) {
    SCOPED_TRACE(stars);
    const std::vector<std::string> names = numbered_names(stars);
    run_options o;
    o.input = records_of(names);
    o.in_child = output_to_closed_pipe;
    const run_result r = run_tavrim(o);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavrim: error writing standard output: Broken pipe\r\n");
    EXPECT_TRUE(r.table == table_of(names)) << r.table.size();
  }
}

TEST(ClosedPipe, FaultStopStillWritesItsLines) {
  run_options o;
  o.input = records_of({"A", "B"}) + "Faulty 0 0 0 1 0 0\r\n" + records_of({"C"});
  o.in_child = output_to_closed_pipe;
  const run_result r = run_tavrim(o);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Floating point error: Divide by 0.\r\nAbnormal program termination\r\n");
  EXPECT_EQ(r.table, table_of({"A", "B"}));
}

// ---------------------------------------------------------------------------------------------
// Standard output and error a pipe left non-blocking by whoever started the run (its file
// description is shared with them): a full pipe means waiting, as with a blocking one, not a
// write error. The reader takes the console slowly, so that the pipe is full many times over.

TEST(NonBlockingConsole, FullPipeWaitsAndTheRunEndsNormally) {
  const std::vector<std::string> names = numbered_names(5000);
  const std::string dir = tavrim_test::make_run_dir();
  tavrim_test::write_file(dir + "/tavrim.in", records_of(names));
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::fcntl(p[1], F_SETFL, ::fcntl(p[1], F_GETFL) | O_NONBLOCK), 0);
  const pid_t pid = tavrim_test::start_tavrim(dir, [&] {
    ::dup2(p[1], STDOUT_FILENO);
    ::dup2(p[1], STDERR_FILENO);
    ::close(p[0]);
    ::close(p[1]);
  });
  ::close(p[1]);
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      ::usleep(200);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    break;
  }
  ::close(p[0]);
  tavrim_test::run_result r;
  ASSERT_TRUE(tavrim_test::wait_for_end(pid, 60, r));
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(tavrim_test::same_bytes(got, console_of(names)));
  EXPECT_TRUE(tavrim_test::read_file(dir + "/tavrim.out") == table_of(names));
  tavrim_test::remove_run_dir(dir);
}

// ---------------------------------------------------------------------------------------------
// A file-size limit (a full disk, without mounting one): the table is cut back to its last
// whole line and the message says how many it holds. The console is a terminal here, which the
// limit does not reach.

struct limit_case {
  const char *name;
  std::size_t stars; // good stars in the file
  bool fault_after;  // a faulting star follows them
  rlim_t limit;      // bytes
  std::size_t kept;  // lines left in the table
  std::size_t shown; // progress messages
};

const limit_case limit_cases[] = {
    // All lines fit the stream's buffer and fail at the end: 100 bytes are two lines of 45.
    {"AtClosing", 3, false, 100, 2, 3},
    // The first block goes out at line 1490 and takes 1000 bytes: 22 whole lines; the loop
    // ends at the refused line.
    {"InMidRun", 2000, false, 1000, 22, 1490},
    // A limit at a line end keeps every line before it (the limit is on standard error's file
    // too: it must take the message).
    {"AtALineEnd", 4, false, 135, 3, 4},
    // The fault stop's write-out meets the limit: reported, then the stop's own lines.
    {"DuringFaultStop", 30, true, 1000, 22, 31},
};

void PrintTo(const limit_case &c, std::ostream *os) { *os << c.name; }

class SizeLimit : public ::testing::TestWithParam<limit_case> {};

TEST_P(SizeLimit, TableEndsWithAWholeLine) {
  TAVRIM_SKIP_WITHOUT_TERMINAL(true);
  const limit_case &c = GetParam();
  std::vector<std::string> names = numbered_names(c.stars);
  run_options o;
  o.input = records_of(names);
  if (c.fault_after)
    *o.input += "Faulty 0 0 0 1 0 0\r\n" + records_of({"Never"});
  o.terminal = true;
  const rlim_t limit = c.limit;
  o.in_child = [limit] {
    const struct rlimit l = {limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &l) != 0)
      _exit(125);
  };
  const run_result r = run_tavrim(o);
  EXPECT_EQ(r.signal, 0);
  const std::string report = "tavrim: error writing tavrim.out: File too large; it holds the "
                             "lines of the first " +
                             std::to_string(c.kept) + " stars\r\n";
  std::vector<std::string> shown(
      names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min(c.shown, c.stars)));
  std::string console = console_of(shown);
  if (c.fault_after) {
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              report + "Floating point error: Divide by 0.\r\nAbnormal program termination\r\n");
    console = console.substr(0, console.size() - 4) + "\r\nComputing velocities for Faulty...";
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report);
  }
  EXPECT_TRUE(tavrim_test::same_bytes(r.out, console));
  names.resize(c.kept);
  EXPECT_EQ(r.table, table_of(names));
}

INSTANTIATE_TEST_SUITE_P(Limits, SizeLimit, ::testing::ValuesIn(limit_cases),
                         [](const ::testing::TestParamInfo<limit_case> &i) {
                           return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A file of garbage cannot flood standard error: the first 100 records one by one, then one
// line for the rest.

TEST(ManyProblems, FirstHundredThenACount) {
  // 2 MB: each record is a name and a field that is not a number, 500000 records.
  std::string input;
  for (int i = 0; i < 1000000; ++i)
    input += "+ ";
  const run_result r = run_tavrim(input);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, console_of({}));
  EXPECT_EQ(r.table, "");
  std::string expected;
  for (int i = 0; i < 100; ++i)
    expected += "tavrim.in:1: star +: field 2, alpha (right ascension), is not a number; record "
                "skipped\r\n";
  expected += "tavrim: 499900 more records of tavrim.in could not be used and were skipped\r\n";
  EXPECT_EQ(r.err, expected);
}

} // namespace
