// The example catalogue through tavrim-prep and tavrim: the table checked in beside it, and each
// velocity held against U, V, W computed straight in the ICRS with ERFA's galactic axes.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>

#include "prep/prep.h"
#include "prep_run.h"
#include "support/run_program.h"

namespace {

std::string prep_example() {
  std::FILE *out = std::tmpfile();
  std::FILE *err = std::tmpfile();
  tavrim_prep::prep_options o;
  o.path = std::string(TAVRIM_SOURCE_DIR) + "/examples/gaia.csv";
  EXPECT_EQ(tavrim_prep::run_prep(o, out, err), 0);
  std::fclose(err);
  return tavrim_test::slurp(out);
}

TEST(ExampleCatalogue, ThroughTavrimGivesTheTableBesideIt) {
  const tavrim_test::run_result r = tavrim_test::run_tavrim(prep_example());
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.has_table);
  EXPECT_EQ(r.table,
            tavrim_test::read_file(std::string(TAVRIM_SOURCE_DIR) + "/examples/gaia-tavrim.out"));
}

// U, V, W from the catalogue's own ICRS values: the velocity vector in ICRS axes (radial
// velocity along the star, k mu / parallax across it, k = 4.740470 km/s for 1 AU per Julian
// year), projected on the galactic axes as ERFA defines them (eraG2icrs), U taken positive away
// from the centre. This path shares nothing with tavrim's B1950 matrix or tavrim-prep's frames.
// Tolerance 0.08 km/s: half the table's last digit (0.05), tavrim's five-digit matrix and float
// arithmetic (under 0.01 at these speeds), the FK4 and ICRS galactic axes (under 1e-4). Fed the
// ICRS values straight, without tavrim-prep, the 0.7 degree turn between the frames moves the
// velocities by up to 1 %: several km/s here.
TEST(ExampleCatalogue, VelocitiesAgreeWithAComputationInTheIcrs) {
  const std::string csv =
      tavrim_test::read_file(std::string(TAVRIM_SOURCE_DIR) + "/examples/gaia.csv");
  const std::string table =
      tavrim_test::read_file(std::string(TAVRIM_SOURCE_DIR) + "/examples/gaia-tavrim.out");
  double axis[3][3]; // rows: the galactic x (centre), y (rotation), z (north pole) in ICRS
  const double lb[3][2] = {{0, 0}, {ERFA_DPI / 2, 0}, {0, ERFA_DPI / 2}};
  for (int i = 0; i < 3; ++i) {
    double ra, dec;
    eraG2icrs(lb[i][0], lb[i][1], &ra, &dec);
    eraS2c(ra, dec, axis[i]);
  }
  std::istringstream rows(csv), lines(table);
  std::string row, line;
  std::getline(rows, row); // the header
  int stars = 0;
  while (std::getline(rows, row) && std::getline(lines, line)) {
    std::vector<double> v;
    std::istringstream fields(row);
    std::string f;
    std::getline(fields, f, ','); // designation
    std::getline(fields, f, ','); // source_id
    while (std::getline(fields, f, ','))
      v.push_back(std::stod(f));
    ASSERT_EQ(v.size(), 7u); // ref_epoch ra dec parallax pmra pmdec radial_velocity
    SCOPED_TRACE(line);
    const double a = v[1] * ERFA_DD2R, d = v[2] * ERFA_DD2R;
    const double k = 149597870.7 / (ERFA_DJY * ERFA_DAYSEC);
    const double across_a = k * v[4] / v[3], across_d = k * v[5] / v[3], along = v[6];
    double vel[3] = {along * std::cos(d) * std::cos(a) - across_a * std::sin(a) -
                         across_d * std::sin(d) * std::cos(a),
                     along * std::cos(d) * std::sin(a) + across_a * std::cos(a) -
                         across_d * std::sin(d) * std::sin(a),
                     along * std::sin(d) + across_d * std::cos(d)};
    const double expected[3] = {-eraPdp(axis[0], vel), eraPdp(axis[1], vel), eraPdp(axis[2], vel)};
    double got[3];
    const std::size_t name_end = line.find(' ', line.find_first_not_of(' '));
    ASSERT_EQ(std::sscanf(line.c_str() + name_end, "%lf %lf %lf", &got[0], &got[1], &got[2]), 3);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(got[i], expected[i], 0.08) << "UVW"[i];
    ++stars;
  }
  EXPECT_EQ(stars, 6);
}

} // namespace
