// tavrim-prep --draws: the names and numbers of the draws, the bytes of a seed, the rows left out
// for their errors, the columns of the errors, the draws left out for their parallax, and the
// covariance of the drawn records against the catalogue's.
#include "prep/prep_draws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "prep/prep.h"
#include "prep_run.h"

namespace {

using tavrim_test::prep_result;
using tavrim_test::run_on_path;
using tavrim_test::temp_dir;

void write_file(const std::string &path, const std::string &text) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The table in a folder of its own, removed after the run.
prep_result run_on_csv(const std::string &csv, std::vector<const char *> args) {
  const std::string dir = temp_dir("draws");
  const std::string path = dir + "/cat.csv";
  write_file(path, csv);
  prep_result r = run_on_path(path, std::move(args));
  std::remove(path.c_str());
  ::rmdir(dir.c_str());
  return r;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    v.push_back(l);
  return v;
}

std::vector<double> numbers(const std::string &record) {
  std::istringstream in(record.substr(record.find(' ')));
  std::vector<double> v;
  for (double x; in >> x;)
    v.push_back(x);
  return v;
}

const std::string header = "source_id,ra,dec,parallax,parallax_error,pmra,pmra_error,pmdec,"
                           "pmdec_error,radial_velocity,radial_velocity_error,parallax_pmra_corr,"
                           "parallax_pmdec_corr,pmra_pmdec_corr\n";
// A star at 1 kpc with Gaia-like errors and correlations (parallax over error 25).
const std::string good = "1,120.5,-30.25,1.0,0.04,-5.5,0.05,12.25,0.045,35.5,1.5,0.3,-0.2,0.1\n";
// A star whose parallax is 0.8 sigma above zero: about a fifth of its draws are not above it.
const std::string faint = "2,10.0,20.0,0.4,0.5,5.0,0.1,-3.0,0.1,20,1.0,0,0,0\n";

TEST(Draws, NamesNumbersAndSeeds) {
  const prep_result r = run_on_csv(header + good + good, {"--draws", "12", "--seed", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> v = lines(r.out);
  ASSERT_EQ(v.size(), 24u);
  for (std::size_t i = 0; i < v.size(); ++i)
    EXPECT_EQ(v[i].substr(0, v[i].find(' ')), "Gaia_DR3_1#" + std::to_string(i % 12 + 1));
  // Two rows of the same values are two stars: their own draws.
  EXPECT_NE(v[0].substr(v[0].find(' ')), v[12].substr(v[12].find(' ')));
  // The same seed, the same bytes; another seed, other draws; the first draws of 12 are those
  // of 3 (a draw depends on its number, not on how many are made).
  EXPECT_EQ(run_on_csv(header + good + good, {"--draws", "12", "--seed", "5"}).out, r.out);
  EXPECT_NE(run_on_csv(header + good + good, {"--draws", "12", "--seed", "6"}).out, r.out);
  const prep_result three = run_on_csv(header + good, {"--draws", "3", "--seed", "5"});
  EXPECT_EQ(three.out, v[0] + "\n" + v[1] + "\n" + v[2] + "\n");
  // A row's draws depend on its number in the table, not on whether the rows before it are
  // usable: the second row, after a first that is left out, draws as it did.
  const std::string bad = "1,120.5,-30.25,1.0,,-5.5,0.05,12.25,0.045,35.5,1.5,0.3,-0.2,0.1\n";
  const prep_result after_bad = run_on_csv(header + bad + good, {"--draws", "12", "--seed", "5"});
  EXPECT_EQ(after_bad.status, 1);
  std::string second;
  for (std::size_t i = 12; i < 24; ++i)
    second += v[i] + "\n";
  EXPECT_EQ(after_bad.out, second);
}

struct row_fault {
  const char *name;
  std::string row;
  const char *message; // the report of the row
};

TEST(Draws, RowsLeftOutForTheirErrors) {
  const row_fault cases[] = {
      {"error missing", "1,120.5,-30.25,1.0,0.04,-5.5,,12.25,0.045,35.5,1.5,0.3,-0.2,0.1\n",
       "left out: a missing value (column 'pmra_error')"},
      {"correlation missing", "1,120.5,-30.25,1.0,0.04,-5.5,0.05,12.25,0.045,35.5,1.5,,-0.2,0.1\n",
       "left out: a missing value (column 'parallax_pmra_corr')"},
      {"error not a number", "1,120.5,-30.25,1.0,0.04,-5.5,0.05,12.25,x,35.5,1.5,0.3,-0.2,0.1\n",
       "left out: a value that is not a number (column 'pmdec_error')"},
      {"error infinite", "1,120.5,-30.25,1.0,inf,-5.5,0.05,12.25,0.045,35.5,1.5,0.3,-0.2,0.1\n",
       "left out: a value that is not finite (column 'parallax_error')"},
      {"error zero", "1,120.5,-30.25,1.0,0.04,-5.5,0.05,12.25,0.045,35.5,0,0.3,-0.2,0.1\n",
       "left out: an error that is zero or negative (column 'radial_velocity_error')"},
      {"error negative", "1,120.5,-30.25,1.0,-0.04,-5.5,0.05,12.25,0.045,35.5,1.5,0.3,-0.2,0.1\n",
       "left out: an error that is zero or negative (column 'parallax_error')"},
      {"correlation beyond one",
       "1,120.5,-30.25,1.0,0.04,-5.5,0.05,12.25,0.045,35.5,1.5,0.3,-0.2,1.01\n",
       "left out: a correlation beyond [-1, 1] (column 'pmra_pmdec_corr')"},
      {"correlations that no matrix has",
       "1,120.5,-30.25,1.0,0.04,-5.5,0.05,12.25,0.045,35.5,1.5,0.8,0.8,-0.8\n",
       "left out: a covariance that is not positive definite"},
      {"correlation one", "1,120.5,-30.25,1.0,0.04,-5.5,0.05,12.25,0.045,35.5,1.5,1,0,0\n",
       "left out: a covariance that is not positive definite"},
      // The row's own values are checked as without draws, before its errors.
      {"parallax negative",
       "1,120.5,-30.25,-1.0,0.04,-5.5,0.05,12.25,0.045,35.5,1.5,0.3,-0.2,0.1\n",
       "left out: a parallax that is zero or negative (column 'parallax')"},
  };
  for (const row_fault &c : cases) {
    SCOPED_TRACE(c.name);
    const prep_result r = run_on_csv(header + c.row + good, {"--draws", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cat.csv:2: " + std::string(c.message) + "\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("2 rows read, 1 written, 1 left out"), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.out).size(), 2u);
  }
}

// A missing error column is the run's error, naming the column and its option; a missing
// correlation column is a correlation of zero, said once; the options name other columns.
TEST(Draws, Columns) {
  std::string no_rv_error = header;
  no_rv_error.replace(no_rv_error.find("radial_velocity_error"), 21, "rv_err");
  prep_result r = run_on_csv(no_rv_error + good, {"--draws", "2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no column 'radial_velocity_error' in the header "
                       "(--radial-velocity-error COLUMN names another)"),
            std::string::npos)
      << r.err;
  const prep_result named =
      run_on_csv(no_rv_error + good, {"--draws", "2", "--radial-velocity-error", "rv_err"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, run_on_csv(header + good, {"--draws", "2"}).out);

  // Without the pmra-pmdec column: zero, as a column of zeros gives.
  const std::string cut_header = header.substr(0, header.rfind(',')) + "\n";
  const std::string cut_good = good.substr(0, good.rfind(',')) + "\n";
  std::string zero_good = cut_good;
  zero_good.insert(zero_good.size() - 1, ",0");
  r = run_on_csv(cut_header + cut_good + cut_good, {"--draws", "3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, std::string("tavrim-prep: ") + r.err.substr(13, r.err.find(':', 13) - 13) +
                       ": no column 'pmra_pmdec_corr': the correlation is taken as zero\n");
  EXPECT_EQ(r.out, run_on_csv(header + zero_good + zero_good, {"--draws", "3"}).out);
}

struct usage_case {
  std::vector<const char *> args;
  const char *message;
};

TEST(Draws, Usage) {
  const usage_case cases[] = {
      {{"--draws", "0", "t"}, "--draws needs a number of draws from 1 to 1000000, not '0'"},
      {{"--draws", "1000001", "t"}, "from 1 to 1000000, not '1000001'"},
      {{"--draws", "5x", "t"}, "not '5x'"},
      {{"--draws", "-3", "t"}, "not '-3'"},
      {{"--draws"}, "--draws needs a value"},
      {{"--draws", "2", "--seed", "-1", "t"}, "--seed needs an integer"},
      {{"--draws", "2", "--seed", "18446744073709551616", "t"}, "--seed needs an integer"},
      {{"--seed", "3", "t"}, "--seed is an option of --draws N"},
      {{"--pmra-error", "e", "t"}, "--pmra-error is an option of --draws N"},
  };
  for (const usage_case &c : cases) {
    std::vector<const char *> argv{"tavrim-prep"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    tavrim_prep::prep_options o;
    std::string message;
    EXPECT_FALSE(
        tavrim_prep::parse_arguments(static_cast<int>(argv.size()), argv.data(), o, message));
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// Draws whose parallax is not above zero are left out and counted; the others are numbered on
// from 1 without a gap. A star none of whose draws is kept is a row left out.
TEST(Draws, ParallaxNotAboveZero) {
  const int n = 400;
  const std::string hopeless = "3,10.0,20.0,-50,1.0,5.0,0.1,-3.0,0.1,20,1.0,0,0,0\n";
  const prep_result r = run_on_csv(header + faint + hopeless + good,
                                   {"--draws", "400", "--keep-nonpositive-parallax"});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> v = lines(r.out);
  std::size_t kept = 0;
  while (kept < v.size() && v[kept].rfind("Gaia_DR3_2#", 0) == 0) {
    EXPECT_EQ(v[kept].substr(0, v[kept].find(' ')), "Gaia_DR3_2#" + std::to_string(kept + 1));
    EXPECT_GT(numbers(v[kept])[2], 0);
    ++kept;
  }
  ASSERT_EQ(v.size(), kept + n); // then the good star's draws, all of them
  const std::size_t out = n - kept;
  // Phi(-0.8) = 0.2119 of 400: 84.8, its standard deviation 8.2.
  EXPECT_NEAR(static_cast<double>(out), 84.8, 5 * 8.2);
  const std::string count = std::to_string(out);
  EXPECT_NE(r.err.find("cat.csv:2: " + count +
                       " of 400 draws left out (the first for a "
                       "parallax that is zero or negative), the others numbered on\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("cat.csv:3: left out: no draw that could be written\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("draws left out: " + std::to_string(out + n) +
                       "; stars written with fewer than 400 draws: 1\n"),
            std::string::npos)
      << r.err;
  // By reason: most for their parallax; a draw of a parallax just above zero may carry the
  // proper motion faster than light, which ERFA refuses (a space motion it cannot propagate).
  std::size_t by_reason = 0;
  for (const std::string &l : lines(r.err)) {
    const std::size_t at = l.find(" draws for ");
    if (l.rfind("tavrim-prep:   ", 0) == 0 && at != std::string::npos)
      by_reason += std::stoul(l.substr(15, at - 15));
  }
  EXPECT_EQ(by_reason, out + n) << r.err;
  EXPECT_NE(r.err.find(" draws for a parallax that is zero or negative\n"), std::string::npos);
}

// A draw's name is NAME#k: with k up to N the name and its suffix must fit the 255 bytes.
TEST(Draws, NameWithItsNumberFits) {
  const std::string fits(251, 'n'), over(252, 'n');
  const std::string csv = "designation" + header.substr(header.find(',')) + fits + good.substr(1) +
                          over + good.substr(1);
  const prep_result r = run_on_csv(csv, {"--draws", "100"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.out).size(), 100u);
  EXPECT_EQ(lines(r.out)[99].substr(0, 256), fits + "#100 ");
  EXPECT_NE(r.err.find("cat.csv:3: left out: a name longer than 255 bytes"), std::string::npos);
}

// The records drawn reproduce the catalogue's covariance: the parallax's and the radial
// velocity's mean and variance, and the proper motions' 2x2 covariance through what a turn of
// the axes keeps (its trace and determinant: the record's motions are along the B1950 axes),
// scaled by the unit (mas per Julian year to arcseconds per tropical year) that the row's own
// record shows. 20000 draws: each within five of its standard errors.
TEST(Draws, CovarianceOfTheRecords) {
  const int n = 20000;
  const prep_result r = run_on_csv(header + good, {"--draws", "20000", "--seed", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const prep_result nominal = run_on_csv(header + good, {});
  const std::vector<double> c = numbers(lines(nominal.out)[0]);
  const double scale = std::hypot(c[3], c[4]) / std::hypot(-5.5, 12.25); // per mas/yr
  double s[4] = {}, ss[4][4] = {};
  for (const std::string &l : lines(r.out)) {
    const std::vector<double> x = numbers(l);
    const double d[4] = {x[2] * 1000 - 1.0, x[3] / scale + 5.5, x[4] / scale - 12.25, x[5] - 35.5};
    for (int a = 0; a < 4; ++a) {
      s[a] += d[a];
      for (int b = 0; b < 4; ++b)
        ss[a][b] += d[a] * d[b];
    }
  }
  double m[4], cov[4][4];
  for (int a = 0; a < 4; ++a)
    m[a] = s[a] / n;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      cov[a][b] = ss[a][b] / n - m[a] * m[b];
  const double sp = 0.04, sa = 0.05, sd = 0.045, sv = 1.5;
  // The proper motions' mean is the row's turned: its length is the row's, here taken out.
  EXPECT_LT(std::fabs(m[0]), 5 * sp / std::sqrt(n));
  EXPECT_LT(std::fabs(m[3]), 5 * sv / std::sqrt(n));
  EXPECT_LT(std::fabs(cov[0][0] - sp * sp), 5 * std::sqrt(2.0 / n) * sp * sp);
  EXPECT_LT(std::fabs(cov[3][3] - sv * sv), 5 * std::sqrt(2.0 / n) * sv * sv);
  const double trace = cov[1][1] + cov[2][2], want_trace = sa * sa + sd * sd;
  const double det = cov[1][1] * cov[2][2] - cov[1][2] * cov[1][2];
  const double want_det = sa * sa * sd * sd * (1 - 0.1 * 0.1);
  EXPECT_LT(std::fabs(trace / want_trace - 1), 5 * std::sqrt(2.0 / n)) << trace;
  EXPECT_LT(std::fabs(det / want_det - 1), 5 * 2 * std::sqrt(2.0 / n)) << det;
  // The parallax's covariance with the motions keeps its size under the turn: the length of
  // (C_p,a, C_p,d) is that of the catalogue's (0.3 sp sa, -0.2 sp sd).
  const double cross = std::hypot(cov[0][1], cov[0][2]);
  const double want_cross = std::hypot(0.3 * sp * sa, -0.2 * sp * sd);
  EXPECT_LT(std::fabs(cross - want_cross), 5 * sp * sa / std::sqrt(n)) << cross;
}

} // namespace
