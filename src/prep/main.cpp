// tavrim-prep: a catalogue table of ICRS positions and motions -> B1950 FK4 star records.
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <string>

#include "prep/prep.h"

int main(int argc, char **argv) {
  // A standard stream that is closed would give its number to the next file opened (the table,
  // a temporary copy of it): records written into that, or read from stdin. Standard output
  // closed is an error; standard input or error closed is /dev/null.
  if (::fcntl(0, F_GETFD) < 0)
    ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (::fcntl(1, F_GETFD) < 0) {
    const bool error_open = ::fcntl(2, F_GETFD) >= 0;
    if (error_open)
      std::fputs("tavrim-prep: standard output is closed\n", stderr);
    return 2;
  }
  if (::fcntl(2, F_GETFD) < 0)
    ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  try {
    tavrim_prep::prep_options options;
    std::string message;
    if (!tavrim_prep::parse_arguments(argc, argv, options, message)) {
      std::fprintf(stderr, "tavrim-prep: %s\n%s", message.c_str(), tavrim_prep::usage_text);
      return 2;
    }
    if (options.help) {
      std::fputs(tavrim_prep::usage_text, stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    }
    return tavrim_prep::run_prep(options, stdout, stderr);
  } catch (const std::bad_alloc &) {
    std::fputs("tavrim-prep: out of memory\n", stderr);
    return 2;
  }
}
