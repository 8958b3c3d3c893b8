// Runs under an address-space limit (ulimit -v), from the smallest one under which the program
// starts at all upward: each ends either as the run without a limit does, byte for byte, or with
// status 1 and one message that it ran out of memory before it printed or changed anything, the
// earlier table untouched. Never an abort, never a lost table.
#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>

#include "support/row_name.h"
#include "support/run_program.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAVRIM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIM_TEST_ASAN 1
#endif
#endif

namespace {

using tavrim_test::run_options;
using tavrim_test::run_result;

const char earlier[] = "earlier\r\n";

[[maybe_unused]] run_result run_limited(const std::string &input, long kib) {
  run_options o;
  o.input = input;
  o.earlier_output = earlier;
  if (kib > 0) {
    o.in_child = [kib] {
      const rlim_t bytes = static_cast<rlim_t>(kib) * 1024;
      const struct rlimit limit = {bytes, bytes};
      ::setrlimit(RLIMIT_AS, &limit);
    };
  }
  return tavrim_test::run_tavrim(o);
}

// The loader, not the program, failed: it could not map a library or its thread's data.
[[maybe_unused]] bool did_not_start(const run_result &r) {
  return r.signal == 0 && r.status == 127;
}

struct memory_case {
  const char *name;
  const char *input;
};
void PrintTo(const memory_case &c, std::ostream *os) { *os << c.name; }

class MemoryLimit : public testing::TestWithParam<memory_case> {};

TEST_P(MemoryLimit, NormalRunOrOutOfMemoryNeverALostTable) {
#if defined(TAVRIM_TEST_ASAN)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory: no run fits a limit";
#elif defined(TAVRIM_EMULATOR)
  GTEST_SKIP() << "the emulator reserves the guest's address space: no run fits a limit";
#else
  const memory_case &c = GetParam();
  const run_result normal = run_limited(c.input, 0);
  ASSERT_EQ(normal.signal, 0);

  // The smallest limit under which the program starts: below it every run fails in the loader.
  long lo = 2048, hi = 64 * 1024; // KiB: lo does not start (the loader says so), hi runs
  ASSERT_TRUE(did_not_start(run_limited(c.input, lo)));
  ASSERT_FALSE(did_not_start(run_limited(c.input, hi)));
  while (hi - lo > 1) {
    const long mid = lo + (hi - lo) / 2;
    (did_not_start(run_limited(c.input, mid)) ? lo : hi) = mid;
  }
  const long start = hi;
  std::cout << "[ limits   ] " << c.name << ": starts from " << start << " KiB";

  const std::string oom_before = "tavrim: out of memory for the run's buffers: nothing is read; "
                                 "tavrim.out is not changed\r\n";
  long first_normal = -1;
  int refused = 0;
  for (long kib = start; kib < start + 1024; kib += 4) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    const run_result r = run_limited(c.input, kib);
    ASSERT_EQ(r.signal, 0) << r.err;
    ASSERT_TRUE(r.has_table);
    if (r.status == normal.status && r.err == normal.err && r.out == normal.out &&
        r.table == normal.table) {
      if (first_normal < 0)
        first_normal = kib;
      continue;
    }
    ASSERT_EQ(r.status, 1) << r.err;
    ++refused;
    // Everything the run needs is had before it prints or changes anything.
    EXPECT_EQ(r.err, oom_before);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.table, earlier);
  }
  std::cout << ", normal from " << first_normal << " KiB, " << refused << " runs out of memory\n";
  EXPECT_GT(refused, 0) << "the sweep never met a lack of memory";
  EXPECT_GT(first_normal, 0) << "the sweep never reached a normal run";
#endif
}

const memory_case memory_cases[] = {
    {"ThreeStars", "A 1 2 3 4 5 6\nB 1 2 3 4 5 6\nC 1 2 3 4 5 6\n"},
    // A record that cannot be used: its message is made in memory.
    {"WithUnusableRecords", "A 1 2 3 4 5 6\nBad 1 x\n2 3 4 5 6 C 1 2 3 4 5 6\n"},
};
INSTANTIATE_TEST_SUITE_P(Inputs, MemoryLimit, testing::ValuesIn(memory_cases),
                         tavrim_test::row_name);

} // namespace
