// The constants of the sine and cosine: the checked-in header is, byte for byte, what the
// generator makes from MPFR.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "trig_tables/trig_tables.h"

namespace {

TEST(TrigTables, CheckedInHeaderIsWhatTheGeneratorMakes) {
  std::ifstream in(TAVRIM_SOURCE_DIR "/src/kinematics/trig_tables.h", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::ostringstream checked_in;
  checked_in << in.rdbuf();
  EXPECT_EQ(checked_in.str(), tavrim_tools::trig_tables_text())
      << "run build/release/tools/trig_tables > src/kinematics/trig_tables.h";
}

} // namespace
