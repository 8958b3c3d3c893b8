// tavrim-prep: a catalogue table of ICRS positions and motions -> B1950 FK4 star records.
#include <cstdio>
#include <string>

#include "prep/prep.h"

int main(int argc, char **argv) {
  tavrim_prep::prep_options options;
  std::string message;
  if (!tavrim_prep::parse_arguments(argc, argv, options, message)) {
    std::fprintf(stderr, "tavrim-prep: %s\n%s", message.c_str(), tavrim_prep::usage_text);
    return 2;
  }
  if (options.help) {
    std::fputs(tavrim_prep::usage_text, stdout);
    return 0;
  }
  return tavrim_prep::run_prep(options, stdout, stderr);
}
