// Prints src/kinematics/trig_tables.h:
//   build/release/tools/trig_tables > src/kinematics/trig_tables.h
#include <cstdio>

#include "trig_tables.h"

// Writes the generated header to standard output and exits 1 on a short write.
int main() {
  const std::string text = tavrim_tools::trig_tables_text();
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
