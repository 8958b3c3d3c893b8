// Stops whose outputs do not drain: standard output, standard error or tavrim.out a pipe or FIFO
// that nobody reads. Every stop still ends in bounded time (its writes wait 2 s in all), the
// table's finished lines are written first, and a second stop signal ends the waiting at once.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/run_program.h"

namespace {

using tavrim_test::introduction_bytes;
using tavrim_test::progress_bytes;
using tavrim_test::run_result;

// System calls in which a held-up run sleeps (the host's numbers: x86-64).
constexpr long sys_read = 0;
constexpr long sys_write = 1;
constexpr long sys_openat = 257;

// Generous for emulated runs: a stop that ends at all ends within its 2 s and a few ticks.
constexpr double end_within = 20;

struct stars {
  std::string records, console, table;
  std::vector<std::string> lines;
};
stars make_stars(int n) {
  stars s;
  s.console = introduction_bytes();
  for (int i = 0; i < n; ++i) {
    const tavrim_test::generated_star g = tavrim_test::make_star(i);
    s.records += g.record;
    s.console += progress_bytes(g.name);
    s.table += g.line;
    s.lines.push_back(g.line);
  }
  return s;
}

// The N of "...; tavrim.out holds the lines of the first N stars" at the end of a message, or -1.
long held_lines(const std::string &err, const std::string &head) {
  if (err.compare(0, head.size(), head) != 0)
    return -1;
  const std::string tail = err.substr(head.size());
  char *end = nullptr;
  const long n = std::strtol(tail.c_str(), &end, 10);
  const std::string rest = end;
  if (rest != (n == 1 ? " star\r\n" : " stars\r\n"))
    return -1;
  return n;
}

struct held_run {
  std::string dir;
  pid_t pid = -1;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int fifo_writer = -1;
  int table_reader = -1;
  ~held_run() {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], fifo_writer, table_reader})
      if (fd >= 0)
        ::close(fd);
    if (!dir.empty())
      tavrim_test::remove_run_dir(dir);
  }
};

enum class sink { file, stalled_pipe, full_pipe };

// Connects standard output or error in the child: a file in the directory, or the pipe.
void connect(int target, sink how, const std::string &path, const int pipe_fds[2]) {
  if (how == sink::file) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, target);
    ::close(fd);
  } else {
    ::dup2(pipe_fds[1], target);
  }
}

// Starts a run in a fresh directory: tavrim.in a regular file of records, or a FIFO (records
// then written into it by the test); standard output and error as given.
void start(held_run &h, const std::string &records, bool input_fifo, sink out, sink err,
           const std::function<void(const std::string &)> &setup = {}) {
  h.dir = tavrim_test::make_run_dir();
  const std::string in = h.dir + "/tavrim.in";
  if (input_fifo) {
    ASSERT_EQ(::mkfifo(in.c_str(), 0644), 0);
  } else {
    tavrim_test::write_file(in, records);
  }
  tavrim_test::write_file(h.dir + "/tavrim.out", "earlier\r\n");
  if (setup)
    setup(h.dir);
  if (out != sink::file) {
    ASSERT_EQ(::pipe(h.out_pipe), 0);
    if (out == sink::full_pipe)
      tavrim_test::fill_pipe(h.out_pipe[1]);
  }
  if (err != sink::file) {
    ASSERT_EQ(::pipe(h.err_pipe), 0);
    if (err == sink::full_pipe)
      tavrim_test::fill_pipe(h.err_pipe[1]);
  }
  const std::string dir = h.dir;
  const int *op = h.out_pipe, *ep = h.err_pipe;
  h.pid = tavrim_test::start_tavrim(h.dir, [=] {
    connect(STDOUT_FILENO, out, dir + "/.stdout", op);
    connect(STDERR_FILENO, err, dir + "/.stderr", ep);
    for (int fd : {op[0], op[1], ep[0], ep[1]})
      if (fd > STDERR_FILENO)
        ::close(fd);
  });
  ::close(h.out_pipe[1]);
  ::close(h.err_pipe[1]);
  h.out_pipe[1] = h.err_pipe[1] = -1;
  if (input_fifo) {
    h.fifo_writer = ::open(in.c_str(), O_WRONLY);
    ASSERT_GE(h.fifo_writer, 0);
    ASSERT_EQ(::write(h.fifo_writer, records.data(), records.size()),
              static_cast<ssize_t>(records.size()));
  }
}

// Until the run has taken every byte written to its FIFO (within 30 s): a run seen asleep in a
// read before that may still be in the read that the bytes will end.
bool fifo_drained(const held_run &h) {
  for (int i = 0; i < 30000; ++i) {
    int left = 0;
    if (::ioctl(h.fifo_writer, FIONREAD, &left) != 0)
      return false;
    if (left == 0)
      return true;
    ::usleep(1000);
  }
  return false;
}

void take_files(const held_run &h, run_result &r) {
  r.out = tavrim_test::read_file(h.dir + "/.stdout");
  r.err = tavrim_test::read_file(h.dir + "/.stderr");
  r.table = tavrim_test::read_file(h.dir + "/tavrim.out");
}

// Standard output a pipe that nobody reads: the run waits in its write of the console when the
// signal comes. The stop gives that write up at once: the table holds the lines of every star
// whose line was made, whole, and the process ends by the signal right away.
TEST(StalledConsole, MidRunStopEndsAtOnceWithTheFinishedLines) {
  const stars s = make_stars(5000);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    held_run h;
    start(h, s.records, false, sink::stalled_pipe, sink::file);
    ASSERT_TRUE(tavrim_test::wait_until_sleeps_in(h.pid, sys_write));
    ::kill(h.pid, SIGTERM);
    run_result r;
    double took = 0;
    ASSERT_TRUE(tavrim_test::wait_for_end(h.pid, end_within, r, &took)) << "still running";
    take_files(h, r);
    EXPECT_EQ(r.signal, SIGTERM);
    const long n = held_lines(r.err, "tavrim: interrupted by SIGTERM; tavrim.out holds the lines "
                                     "of the first ");
    ASSERT_GT(n, 0) << r.err;
    ASSERT_LT(n, 5000) << r.err;
    std::string table;
    for (long i = 0; i < n; ++i)
      table += s.lines[static_cast<std::size_t>(i)];
    EXPECT_TRUE(tavrim_test::same_bytes(r.table, table));
    EXPECT_LT(took, 1.5) << "the stop waited on the stalled console";
  }
}

// The run waits for more records of a FIFO; the console text still in its buffer meets a full
// pipe. The table's lines are written first, the console is given up after 2 s, the message
// follows. A second stop signal ends the waiting at once; the run still ends by the first.
struct stop_wait_case {
  const char *name;
  sink out, err;
  int second; // 0: none
};
void PrintTo(const stop_wait_case &c, std::ostream *os) { *os << c.name; }
class StopWait : public testing::TestWithParam<stop_wait_case> {};

TEST_P(StopWait, TableFirstThenBoundedWait) {
  const stop_wait_case &c = GetParam();
  const stars s = make_stars(3);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    held_run h;
    start(h, s.records + "Unfinished", true, c.out, c.err);
    ASSERT_TRUE(fifo_drained(h));
    ASSERT_TRUE(tavrim_test::wait_until_sleeps_in(h.pid, sys_read));
    ::kill(h.pid, SIGTERM);
    if (c.second != 0) {
      ASSERT_TRUE(tavrim_test::wait_until_sleeps_in(h.pid, sys_write));
      ::kill(h.pid, c.second);
    }
    run_result r;
    double took = 0;
    ASSERT_TRUE(tavrim_test::wait_for_end(h.pid, end_within, r, &took)) << "still running";
    take_files(h, r);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.table, s.table);
    const std::string message =
        "tavrim: interrupted by SIGTERM; tavrim.out holds the lines of the first 3 stars\r\n";
    if (c.err == sink::file) {
      EXPECT_EQ(r.err, message);
    }
    if (c.out == sink::file) {
      EXPECT_EQ(r.out, s.console);
    }
    std::cout << "[ measured ] " << c.name << ": ended " << took << " s after the signal\n";
    if (c.second != 0) {
      EXPECT_LT(took, 1.5) << "the second signal did not end the waiting";
    } else {
      EXPECT_GE(took, 1.9) << "the stop gave up before its time";
      EXPECT_LT(took, 2 + 5.0);
    }
  }
}

const stop_wait_case stop_wait_cases[] = {
    {"ConsoleFull", sink::full_pipe, sink::file, 0},
    {"ErrorFull", sink::file, sink::full_pipe, 0},
    {"ConsoleFullSecondInt", sink::full_pipe, sink::file, SIGINT},
    {"ConsoleFullSecondTerm", sink::full_pipe, sink::file, SIGTERM},
};
INSTANTIATE_TEST_SUITE_P(Sinks, StopWait, testing::ValuesIn(stop_wait_cases),
                         [](const testing::TestParamInfo<stop_wait_case> &i) {
                           return std::string(i.param.name);
                         });

// A fault stop whose console meets a full pipe: its lines are written, the console waits 2 s,
// the fault lines follow and the status is 3; a stop signal during it ends the waiting.
TEST(StalledConsole, FaultStopEndsInBoundedTime) {
  const stars s = make_stars(3);
  for (const bool hurry : {false, true}) {
    SCOPED_TRACE(hurry ? "SIGTERM during the stop" : "no signal");
    held_run h;
    start(h, s.records + "Zero 0 0 0 1 0 0\n", false, sink::full_pipe, sink::file);
    if (hurry) {
      ASSERT_TRUE(tavrim_test::wait_until_sleeps_in(h.pid, sys_write));
      ::kill(h.pid, SIGTERM);
    }
    run_result r;
    double took = 0;
    ASSERT_TRUE(tavrim_test::wait_for_end(h.pid, end_within, r, &took)) << "still running";
    take_files(h, r);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Floating point error: Divide by 0.\r\nAbnormal program termination\r\n");
    EXPECT_EQ(r.table, s.table);
    if (hurry) {
      EXPECT_LT(took, 1.5);
    }
  }
}

// tavrim.out a FIFO whose reader takes nothing: the run waits in its write of the table. The stop
// gives it up at once and says so; the reader has a part of the table, never another's bytes.
TEST(StalledTable, FifoTableGivenUpAtTheStop) {
  const stars s = make_stars(3000);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    held_run h;
    int reader = -1;
    start(h, s.records, false, sink::file, sink::file, [&](const std::string &dir) {
      const std::string out = dir + "/tavrim.out";
      ::unlink(out.c_str());
      ASSERT_EQ(::mkfifo(out.c_str(), 0644), 0);
      reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK);
    });
    h.table_reader = reader;
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(tavrim_test::wait_until_sleeps_in(h.pid, sys_write));
    ::kill(h.pid, SIGINT);
    run_result r;
    double took = 0;
    ASSERT_TRUE(tavrim_test::wait_for_end(h.pid, end_within, r, &took)) << "still running";
    r.out = tavrim_test::read_file(h.dir + "/.stdout");
    r.err = tavrim_test::read_file(h.dir + "/.stderr");
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(r.err, "tavrim: error writing tavrim.out: it took nothing more before the run was "
                     "stopped\r\ntavrim: interrupted by SIGINT\r\n");
    const std::string got = tavrim_test::drain_descriptor(reader);
    EXPECT_FALSE(got.empty());
    EXPECT_TRUE(s.table.compare(0, got.size(), got) == 0) << "not the table's first bytes";
    EXPECT_GT(r.out.size(), introduction_bytes().size());
    EXPECT_TRUE(s.console.compare(0, r.out.size(), r.out) == 0) << "not the console's first bytes";
    EXPECT_LT(took, 1.5);
  }
}

// tavrim.out a FIFO that nobody opens for reading: the run waits in its opening. A stop ends it
// with the console text and the message; nothing of the table was made.
TEST(StalledTable, StopWhileOpeningAFifoTable) {
  const stars s = make_stars(2);
  held_run h;
  start(h, s.records, false, sink::file, sink::file, [](const std::string &dir) {
    const std::string out = dir + "/tavrim.out";
    ::unlink(out.c_str());
    ASSERT_EQ(::mkfifo(out.c_str(), 0644), 0);
  });
  ASSERT_TRUE(tavrim_test::wait_until_sleeps_in(h.pid, sys_openat));
  ::kill(h.pid, SIGINT);
  run_result r;
  ASSERT_TRUE(tavrim_test::wait_for_end(h.pid, end_within, r)) << "still running";
  r.out = tavrim_test::read_file(h.dir + "/.stdout");
  r.err = tavrim_test::read_file(h.dir + "/.stderr");
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(r.err, "tavrim: interrupted by SIGINT\r\n");
  EXPECT_EQ(r.out, introduction_bytes());
}

} // namespace
