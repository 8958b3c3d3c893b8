/*
 * Turns one catalogue row and its errors into the records of its draws. draw_row first checks the
 * states and the finiteness of the errors and correlations, then has them factorised, and only
 * then starts to draw. A draw goes through value_fault and convert_star, and either its record is
 * appended to out or its reason is counted in the caller's tally. The tally's totals add up over
 * calls, while its row_ fields are overwritten by each call that gets as far as drawing.
 */
#include "prep/prep_draws.h"

#include <cmath>

#include "uncertainty/draws.h"

namespace tavrim_prep {

void say_absent_correlations(const catalogue_row &row, const prep_options &o, std::FILE *err) {
  for (int k = f_parallax_pmra_corr; k <= f_pmra_pmdec_corr; ++k)
    if (!row.present[k])
      std::fprintf(err, "tavrim-prep: %s: no column '%s': the correlation is taken as zero\n",
                   o.path.c_str(), o.columns.field[k].c_str());
}

int draw_row(const catalogue_row &row, const std::string &name, std::uint64_t star, double epoch,
             const prep_options &o, draw_tally &tally, std::string &out,
             const std::function<void()> &flush, int &column) {
  for (int k = f_parallax_error; k < field_count; ++k)
    if (row.present[k] && row.state[k] != value_state::ok) {
      column = k;
      return row.state[k] == value_state::missing ? r_missing : r_not_number;
    }
  for (int k = f_parallax_error; k < field_count; ++k)
    if (row.present[k] && !std::isfinite(row.value[k])) {
      column = k;
      return r_not_finite;
    }
  tavrim_draws::star_errors e;
  for (int k = 0; k < 4; ++k)
    e.error[k] = row.value[f_parallax_error + k];
  const auto correlation = [&](int k) { return row.present[k] ? row.value[k] : 0.0; };
  e.parallax_pmra = correlation(f_parallax_pmra_corr);
  e.parallax_pmdec = correlation(f_parallax_pmdec_corr);
  e.pmra_pmdec = correlation(f_pmra_pmdec_corr);
  tavrim_draws::draw_factor f;
  int which = -1;
  switch (tavrim_draws::factorise(e, f, which)) {
  case tavrim_draws::factor_fault::none:
    break;
  case tavrim_draws::factor_fault::error_not_positive:
    column = f_parallax_error + which;
    return r_error;
  case tavrim_draws::factor_fault::correlation_range:
    // which numbers the four errors first, so the correlations start at 4: a which of 5 is the
    // field one after f_parallax_pmra_corr.
    column = f_parallax_pmra_corr + which - 4;
    return r_correlation;
  case tavrim_draws::factor_fault::not_positive_definite:
    column = -1;
    return r_covariance;
  }
  const double mean[4] = {row.value[f_parallax], row.value[f_pmra], row.value[f_pmdec],
                          row.value[f_radial_velocity]};
  std::uint64_t written = 0, left = 0;
  int first_reason = -1;
  double value[field_count];
  for (int k = 0; k < field_count; ++k)
    value[k] = row.value[k];
  std::string draw_name = name;
  fk4_star s;
  for (std::uint32_t k = 1; k <= o.draws; ++k) {
    // The source is made anew from the seed, the star and k, so a draw that is left out does not
    // shift the numbers of those after it.
    tavrim_draws::normal_source z(o.seed, star, k);
    double d[4];
    tavrim_draws::draw_values(mean, f, z, d);
    value[f_parallax] = d[0];
    value[f_pmra] = d[1];
    value[f_pmdec] = d[2];
    value[f_radial_velocity] = d[3];
    int where = -1;
    int why = value_fault(value, row.has_epoch, false, where);
    if (why < 0)
      why = convert_star(value, epoch, s);
    if (why >= 0) {
      ++tally.left_out[why];
      ++left;
      if (first_reason < 0)
        first_reason = why;
      continue;
    }
    // Cuts off the suffix of the record before. The number counts the records written, not the
    // draws: with draw 2 left out, draw 3 is named #2.
    draw_name.resize(name.size());
    draw_name += '#';
    draw_name += std::to_string(++written);
    format_record(draw_name, s, out);
    if (out.size() >= (1 << 16))
      flush();
  }
  tally.draws_left_out += left;
  tally.row_left = left;
  tally.row_reason = first_reason;
  if (written == 0) {
    column = -1;
    return r_no_draws;
  }
  if (left > 0)
    ++tally.stars;
  return -1;
}

} // namespace tavrim_prep
