// property_check.h - how a fuzz target says that a property it holds is broken.
//
// CHECK(cond, a, b): when cond is false, prints "<target>: property broken: <cond> (a, b)" on
// standard error and aborts, so that libFuzzer (or the replay) keeps the input. The target names
// itself by defining fuzz_target_name before it includes this header.
//
// Example: constexpr const char *fuzz_target_name = "reader_fuzz"; CHECK(n <= cap, n, cap);
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void property_broken(const char *target, const char *what, long a, long b) {
  std::fprintf(stderr, "%s: property broken: %s (%ld, %ld)\n", target, what, a, b);
  std::abort();
}

#define CHECK(cond, a, b)                                                                          \
  do {                                                                                             \
    if (!(cond))                                                                                   \
      property_broken(fuzz_target_name, #cond, static_cast<long>(a), static_cast<long>(b));        \
  } while (0)
