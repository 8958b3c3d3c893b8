// tavrim-summary: a velocity table of drawn stars -> the median and +-1 sigma of each star's U,
// V, W and speed, one CSV line a star.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>

#include "uncertainty/summary.h"

int main(int argc, char **argv) {
  // A closed standard stream would give its number to the table opened.
  if (::fcntl(0, F_GETFD) < 0)
    ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (::fcntl(1, F_GETFD) < 0) {
    if (::fcntl(2, F_GETFD) >= 0)
      std::fputs("tavrim-summary: standard output is closed\n", stderr);
    return 2;
  }
  if (::fcntl(2, F_GETFD) < 0)
    ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  try {
    tavrim_summary::summary_options options;
    std::string message;
    if (!tavrim_summary::parse_summary_arguments(argc, argv, options, message)) {
      std::fprintf(stderr, "tavrim-summary: %s\n%s", message.c_str(),
                   tavrim_summary::summary_usage_text);
      return 2;
    }
    if (options.help) {
      std::fputs(tavrim_summary::summary_usage_text, stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    }
    std::FILE *in = stdin;
    if (!options.path.empty() && options.path != "-") {
      in = std::fopen(options.path.c_str(), "rb");
      if (in == nullptr) {
        std::fprintf(stderr, "tavrim-summary: %s: cannot open: %s\n", options.path.c_str(),
                     std::strerror(errno));
        return 2;
      }
    }
    const int status = tavrim_summary::run_summary(options, in, stdout, stderr);
    if (in != stdin)
      std::fclose(in);
    return status;
  } catch (const std::bad_alloc &) {
    std::fputs("tavrim-summary: out of memory\n", stderr);
    return 2;
  }
}
