// Two runs that would write one tavrim.out at the same time: the second is refused before it
// changes a byte, and the first one's table comes out whole.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/row_name.h"
#include "support/run_program.h"

namespace {

using tavrim_test::run_result;

constexpr long sys_write = 1;

enum class second_in { same_folder, symlink_folder, hard_link_folder };

struct concurrent_case {
  const char *name;
  second_in where;
};
void PrintTo(const concurrent_case &c, std::ostream *os) { *os << c.name; }

class Concurrent : public testing::TestWithParam<concurrent_case> {};

// The table once it stays the same for 100 ms (at most 30 s): on several threads the run's
// workers write the lines of blocks ahead of its console, and go on a moment after the run
// waits on it.
std::string settled_file(const std::string &path) {
  std::string now = tavrim_test::read_file(path);
  for (int i = 0; i < 300; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string later = tavrim_test::read_file(path);
    if (later == now)
      break;
    now = std::move(later);
  }
  return now;
}

// The first run holds its lock while it waits on its console, a pipe not yet read: it has
// emptied tavrim.out and written a part of its table.
TEST_P(Concurrent, SecondRunRefusedFirstTableWhole) {
  const concurrent_case &c = GetParam();
  std::string records, table;
  for (int i = 0; i < 5000; ++i) {
    const tavrim_test::generated_star s = tavrim_test::make_star(i);
    records += s.record;
    table += s.line;
  }
  const std::string first_dir = tavrim_test::make_run_dir();
  tavrim_test::write_file(first_dir + "/tavrim.in", records);
  tavrim_test::write_file(first_dir + "/tavrim.out", "earlier\r\n");
  int out_pipe[2];
  ASSERT_EQ(::pipe(out_pipe), 0);
  const pid_t first = tavrim_test::start_tavrim(first_dir, [&] {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    const int e = ::open(".first-stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(e, STDERR_FILENO);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
  });
  ::close(out_pipe[1]);
  ASSERT_TRUE(tavrim_test::wait_until_sleeps_in(first, sys_write));
  const std::string table_path = first_dir + "/tavrim.out";
  const std::string held = settled_file(table_path);

  tavrim_test::run_options o;
  std::string second_dir = first_dir;
  if (c.where != second_in::same_folder) {
    second_dir = tavrim_test::make_run_dir();
    const std::string link = second_dir + "/tavrim.out";
    if (c.where == second_in::symlink_folder) {
      ASSERT_EQ(::symlink(table_path.c_str(), link.c_str()), 0);
    } else {
      ASSERT_EQ(::link(table_path.c_str(), link.c_str()), 0);
    }
    o.input = "Other 1 2 3 4 5 6\n";
  }
  o.dir = second_dir;
  const run_result second = tavrim_test::run_tavrim(o);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err,
            "tavrim: tavrim.out is being written by another run; nothing is changed\r\n");
  EXPECT_EQ(second.out, tavrim_test::introduction_bytes());
  EXPECT_TRUE(tavrim_test::read_file(table_path) == held) << "the refused run changed the table";

  // Now the first run's console is read: it ends normally with its whole table.
  const std::string console = tavrim_test::drain_descriptor(out_pipe[0]);
  ::close(out_pipe[0]);
  run_result r;
  ASSERT_TRUE(tavrim_test::wait_for_end(first, 60, r));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tavrim_test::read_file(first_dir + "/.first-stderr"), "");
  const std::string after = tavrim_test::read_file(table_path);
  EXPECT_TRUE(tavrim_test::same_bytes(after, table));
  EXPECT_EQ(console.size(), tavrim_test::introduction_bytes().size() +
                                5000 * tavrim_test::progress_bytes("S00000").size() + 4);

  // Once the first run has ended, a run in the same place takes the table.
  const run_result third = tavrim_test::run_tavrim(o);
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(third.err, "");
  if (second_dir != first_dir)
    tavrim_test::remove_run_dir(second_dir);
  tavrim_test::remove_run_dir(first_dir);
}

const concurrent_case concurrent_cases[] = {
    {"SameFolder", second_in::same_folder},
    {"SymlinkFromAnotherFolder", second_in::symlink_folder},
    {"HardLinkFromAnotherFolder", second_in::hard_link_folder},
};
INSTANTIATE_TEST_SUITE_P(Runs, Concurrent, testing::ValuesIn(concurrent_cases),
                         tavrim_test::row_name);

} // namespace
