#include "prep/prep.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "prep/byte_source.h"
#include "prep/prep_draws.h"

namespace tavrim_prep {
namespace {

// Whether every number of a record is finite and within the range of the record file's 32-bit
// floats (a larger one would read as an infinity).
int result_fault(const fk4_star &s) {
  const double v[6] = {s.ra_hours, s.dec_deg, s.parallax_as, s.pmra_as, s.pmdec_as, s.rv_kms};
  for (double x : v)
    if (!std::isfinite(x))
      return r_result_not_finite;
  for (double x : v)
    if (std::fabs(x) > static_cast<double>(FLT_MAX))
      return r_result_range;
  return -1;
}

struct tally {
  std::uint64_t count[reason_count] = {};
};

bool take_value(const char *option, int &i, int argc, const char *const *argv, std::string &value,
                std::string &message) {
  if (i + 1 >= argc) {
    message = std::string(option) + " needs a value";
    return false;
  }
  value = argv[++i];
  return true;
}

} // namespace

const char *const reason_text[reason_count] = {
    "a field count other than the header's",
    "a missing value",
    "a value that is not a number",
    "a value that is not finite",
    "a parallax that is zero or negative",
    "a parallax over 10000 mas, nearer than any star",
    "a declination beyond +-90 degrees",
    "a right ascension beyond +-360 degrees",
    "a name longer than 255 bytes",
    "a space motion that ERFA cannot propagate",
    "a converted value that is not finite",
    "a converted value beyond a 32-bit float",
    "an error that is zero or negative",
    "a correlation beyond [-1, 1]",
    "a covariance that is not positive definite",
    "no draw that could be written",
};

int value_fault(const double value[field_count], bool has_epoch, bool keep_nonpositive_parallax,
                int &column) {
  const int last = has_epoch ? f_epoch : f_epoch - 1;
  for (int k = 0; k <= last; ++k)
    if (!std::isfinite(value[k])) {
      column = k;
      return r_not_finite;
    }
  column = f_parallax;
  if (!(value[f_parallax] > 0) && !keep_nonpositive_parallax)
    return r_parallax;
  if (value[f_parallax] > parallax_limit_mas)
    return r_parallax_limit;
  column = f_dec; // no place on the sky: a column taken for another?
  if (std::fabs(value[f_dec]) > 90)
    return r_declination;
  // Beyond a turn either way a double no longer holds the angle's fraction of a turn to the
  // digits a position needs (1e308 degrees is a multiple of 360 or not by its rounding alone).
  column = f_ra;
  if (std::fabs(value[f_ra]) > 360)
    return r_right_ascension;
  column = -1;
  return -1;
}

int convert_star(const double value[field_count], double epoch, fk4_star &s) {
  const icrs_star in{value[f_ra],   value[f_dec],   value[f_parallax],
                     value[f_pmra], value[f_pmdec], value[f_radial_velocity]};
  s = to_fk4(in, epoch);
  // A parallax taken though not positive: the conversion puts a distant star in its place
  // (ERFA's rule), and says so.
  const bool parallax_overridden = !(value[f_parallax] > 0) && s.propagation_status == 1;
  if (s.propagation_status != 0 && !parallax_overridden)
    return r_motion;
  return result_fault(s);
}

const char usage_text[] =
    "usage: tavrim-prep [options] CATALOGUE > tavrim.in\n"
    "Turns a catalogue table (CSV with a header line, ECSV, FITS or VOTable) of ICRS\n"
    "positions, parallaxes and proper motions in mas, and radial velocities in km/s, into\n"
    "B1950 FK4 star records for tavrim. The format is told by the content; column names match\n"
    "without regard to case. CATALOGUE may be gzip-compressed; - reads standard input.\n"
    "  --ra, --dec, --parallax, --pmra, --pmdec, --radial-velocity COLUMN\n"
    "                       the column of a field (default: the Gaia archive's names)\n"
    "  --epoch-column COLUMN  the column of the epoch, a Julian year (default ref_epoch)\n"
    "  --epoch YEAR         the epoch when the table has no epoch column (default 2016.0)\n"
    "  --name COLUMN        the column of the name (default designation, else source_id)\n"
    "  --name-prefix TEXT   put before each name (default for source_id: Gaia_DR3_)\n"
    "  --hipparcos          the Hipparcos catalogue's columns: RAICRS DEICRS Plx pmRA pmDE,\n"
    "                       RV, name HIP as HIP_<n>, epoch 1991.25\n"
    "  --keep-nonpositive-parallax  write rows whose parallax is zero or negative\n"
    "  --parallax-offset MAS  the parallax zero point: the parallax used is the catalogue's\n"
    "                       minus MAS (Gaia DR3: -0.017); the checks see the corrected value\n"
    "  --draws N            N records a row (NAME#1 ... NAME#N), drawn from the normal\n"
    "                       distribution of its parallax, proper motions (with their\n"
    "                       correlations) and radial velocity; draws with a parallax <= 0\n"
    "                       are left out and the others numbered on\n"
    "  --seed S             the draws' seed, an integer (default 0): the same bytes anywhere\n"
    "  --parallax-error, --pmra-error, --pmdec-error, --radial-velocity-error,\n"
    "  --parallax-pmra-corr, --parallax-pmdec-corr, --pmra-pmdec-corr COLUMN\n"
    "                       the columns of the draws (default: the Gaia archive's names; a\n"
    "                       correlation column missing is taken as zero)\n"
    "Exit status: 0 every row written, 1 some rows left out, 2 a usage, file, write or memory\n"
    "error.\n";

bool parse_arguments(int argc, const char *const *argv, prep_options &o, std::string &message) {
  const char *draws_option = nullptr; // an option of the draws, given
  bool seed_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    bool field = false;
    for (int k = 0; k < field_count; ++k) {
      if (a == column_options[k]) {
        if (k > f_epoch)
          draws_option = column_options[k];
        if (!take_value(argv[i], i, argc, argv, o.columns.field[k], message))
          return false;
        if (k == f_epoch)
          o.columns.epoch_required = true;
        field = true;
      }
    }
    if (field)
      continue;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--keep-nonpositive-parallax") {
      o.keep_nonpositive_parallax = true;
    } else if (a == "--name") {
      if (!take_value(argv[i], i, argc, argv, o.columns.name, message))
        return false;
    } else if (a == "--name-prefix") {
      if (!take_value(argv[i], i, argc, argv, o.columns.name_prefix, message))
        return false;
      o.columns.name_prefix_set = true;
    } else if (a == "--epoch") {
      std::string v;
      if (!take_value(argv[i], i, argc, argv, v, message))
        return false;
      double e = 0;
      if (parse_number(v.data(), v.data() + v.size(), e) != value_state::ok || !std::isfinite(e)) {
        message = "--epoch needs a Julian year such as 2016.0, not '" + v + "'";
        return false;
      }
      o.epoch = e;
    } else if (a == "--parallax-offset") {
      std::string v;
      if (!take_value(argv[i], i, argc, argv, v, message))
        return false;
      double x = 0;
      if (parse_number(v.data(), v.data() + v.size(), x) != value_state::ok || !std::isfinite(x)) {
        message = "--parallax-offset needs a number of mas such as -0.017, not '" + v + "'";
        return false;
      }
      o.parallax_offset_mas = x;
    } else if (a == "--draws" || a == "--seed") {
      std::string v;
      if (!take_value(argv[i], i, argc, argv, v, message))
        return false;
      std::uint64_t n = 0;
      const std::from_chars_result r = std::from_chars(v.data(), v.data() + v.size(), n);
      const bool number = !v.empty() && r.ec == std::errc() && r.ptr == v.data() + v.size();
      if (a == "--seed") {
        if (!number) {
          message = "--seed needs an integer from 0 to 18446744073709551615, not '" + v + "'";
          return false;
        }
        o.seed = n;
        seed_given = true;
      } else {
        if (!number || n < 1 || n > max_draws) {
          message = "--draws needs a number of draws from 1 to " + std::to_string(max_draws) +
                    ", not '" + v + "'";
          return false;
        }
        o.draws = static_cast<std::uint32_t>(n);
      }
    } else if (a == "--hipparcos") {
      const char *const hip[field_count] = {"RAICRS", "DEICRS", "Plx", "pmRA", "pmDE", "RV", ""};
      for (int k = 0; k < f_epoch; ++k)
        o.columns.field[k] = hip[k];
      // VizieR's names of the errors (I/311); the catalogue gives no correlations.
      const char *const hip_errors[4] = {"e_Plx", "e_pmRA", "e_pmDE", "e_RV"};
      for (int k = 0; k < 4; ++k)
        o.columns.field[f_parallax_error + k] = hip_errors[k];
      o.columns.name = "HIP";
      o.columns.name_prefix = "HIP_";
      o.columns.name_prefix_set = true;
      o.epoch = 1991.25;
    } else if (a.size() > 1 && a[0] == '-') {
      message = "unknown option '" + a + "'";
      return false;
    } else if (!o.path.empty()) {
      message = "one catalogue at a time ('" + o.path + "' and '" + a + "')";
      return false;
    } else {
      o.path = a;
    }
  }
  if (o.draws == 0 && (draws_option != nullptr || seed_given)) {
    message = std::string(draws_option != nullptr ? draws_option : "--seed") +
              " is an option of --draws N";
    return false;
  }
  if (o.draws > 0) {
    for (int k = f_parallax_error; k <= f_radial_velocity_error; ++k)
      o.columns.need[k] = column_need::required;
    for (int k = f_parallax_pmra_corr; k <= f_pmra_pmdec_corr; ++k)
      o.columns.need[k] = column_need::optional;
  }
  if (o.path.empty() && !o.help) {
    message = "no catalogue named";
    return false;
  }
  return true;
}

std::string safe_name(const std::string &name) {
  std::string s = name;
  for (char &c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f)
      c = '_';
  }
  return s;
}

void append_number(double x, std::string &out) {
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, x);
  out.append(text, static_cast<std::size_t>(r.ptr - text));
}

void format_record(const std::string &name, const fk4_star &s, std::string &out) {
  out += name;
  const double v[6] = {s.ra_hours, s.dec_deg, s.parallax_as, s.pmra_as, s.pmdec_as, s.rv_kms};
  for (double x : v) {
    out += ' ';
    append_number(x, out);
  }
  out += '\n';
}

namespace {

int run(const prep_options &o, std::unique_ptr<byte_source> bytes, std::FILE *out, std::FILE *err) {
  std::unique_ptr<catalogue_reader> reader;
  try {
    reader =
        bytes ? open_catalogue(std::move(bytes), o.columns) : open_catalogue(o.path, o.columns);
  } catch (const catalogue_error &e) {
    std::fprintf(err, "%s\n", e.what());
    return 2;
  }
  const char *row_word = reader->rows_by_number() ? ": row " : ":";
  tally t;
  draw_tally draws;
  // A draw's name: NAME#k, k up to the number of draws.
  const std::size_t suffix = o.draws > 0 ? 1 + std::to_string(o.draws).size() : 0;
  std::uint64_t rows = 0, written = 0;
  std::string buffer;
  buffer.reserve(1 << 17);
  bool write_failed = false;
  int write_errno = 0;
  auto flush = [&] {
    if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) {
      write_failed = true;
      write_errno = errno;
    }
    buffer.clear();
  };
  const std::function<void()> flush_hook = flush;
  int status = 0;
  catalogue_row row;
  try {
    while (!write_failed && reader->next(row)) {
      ++rows;
      int why = -1;
      int column = -1;
      const int last = row.has_epoch ? f_epoch : f_epoch - 1;
      if (!reader->is_fits() && row.fields != row.header_fields) {
        why = r_field_count;
      } else if (row.name_missing) {
        why = r_missing;
      }
      for (int k = 0; why < 0 && k <= last; ++k)
        if (row.state[k] == value_state::missing)
          why = r_missing, column = k;
      for (int k = 0; why < 0 && k <= last; ++k)
        if (row.state[k] == value_state::not_number)
          why = r_not_number, column = k;
      if (why < 0) {
        row.value[f_parallax] -= o.parallax_offset_mas;
        why = value_fault(row.value, row.has_epoch, o.keep_nonpositive_parallax, column);
      }
      std::string name;
      if (why < 0) {
        name = safe_name(row.name);
        if (name.size() + suffix > name_limit)
          why = r_name_length;
      }
      fk4_star s;
      const double epoch = row.has_epoch ? row.value[f_epoch] : o.epoch;
      if (o.draws > 0) {
        if (rows == 1)
          say_absent_correlations(row, o, err);
        if (why < 0)
          why = draw_row(row, name, rows, epoch, o, draws, buffer, flush_hook, column);
        if (why < 0 && draws.row_left > 0 && draws.stars == 1)
          std::fprintf(err,
                       "%s%s%llu: %llu of %u draws left out (the first for %s), the "
                       "others numbered on\n",
                       o.path.c_str(), row_word, static_cast<unsigned long long>(row.line),
                       static_cast<unsigned long long>(draws.row_left), o.draws,
                       reason_text[draws.row_reason]);
      } else if (why < 0) {
        why = convert_star(row.value, epoch, s);
      }
      if (why >= 0) {
        if (t.count[why]++ == 0) {
          std::fprintf(err, "%s%s%llu: left out: %s%s%s%s\n", o.path.c_str(), row_word,
                       static_cast<unsigned long long>(row.line), reason_text[why],
                       column >= 0 ? " (column '" : "",
                       column >= 0 ? o.columns.field[column].c_str() : "", column >= 0 ? "')" : "");
        }
        continue;
      }
      if (o.draws == 0)
        format_record(name, s, buffer);
      ++written;
      if (buffer.size() >= (1 << 16))
        flush();
    }
  } catch (const catalogue_error &e) {
    std::fprintf(err, "%s\n", e.what());
    status = 2;
  } catch (const std::bad_alloc &) {
    std::fprintf(err, "tavrim-prep: %s: out of memory after %llu rows\n", o.path.c_str(),
                 static_cast<unsigned long long>(rows));
    status = 2;
  }
  flush();
  if (!write_failed && std::fflush(out) != 0) {
    write_failed = true;
    write_errno = errno;
  }
  if (write_failed) {
    std::fprintf(err, "tavrim-prep: standard output: write error: %s\n",
                 std::strerror(write_errno));
    return 2;
  }
  if (rows == 0 && status == 0)
    std::fprintf(err, "tavrim-prep: %s: the table has no rows: no star records\n", o.path.c_str());
  const std::uint64_t left = rows - written;
  if (left > 0 || status != 0) {
    std::fprintf(err, "tavrim-prep: %s: %llu rows read, %llu written, %llu left out\n",
                 o.path.c_str(), static_cast<unsigned long long>(rows),
                 static_cast<unsigned long long>(written), static_cast<unsigned long long>(left));
    for (int k = 0; k < reason_count; ++k)
      if (t.count[k] > 0)
        std::fprintf(err, "tavrim-prep:   %llu for %s\n",
                     static_cast<unsigned long long>(t.count[k]), reason_text[k]);
  }
  if (draws.draws_left_out > 0) {
    std::fprintf(err,
                 "tavrim-prep: %s: draws left out: %llu; stars written with fewer than %u "
                 "draws: %llu\n",
                 o.path.c_str(), static_cast<unsigned long long>(draws.draws_left_out), o.draws,
                 static_cast<unsigned long long>(draws.stars));
    for (int k = 0; k < reason_count; ++k)
      if (draws.left_out[k] > 0)
        std::fprintf(err, "tavrim-prep:   %llu draws for %s\n",
                     static_cast<unsigned long long>(draws.left_out[k]), reason_text[k]);
  }
  if (status != 0)
    return status;
  return left > 0 ? 1 : 0;
}

} // namespace

int run_prep(const prep_options &o, std::FILE *out, std::FILE *err,
             std::unique_ptr<byte_source> bytes) {
  // Whatever runs out of memory (a table's header, a library's buffer) ends the run with a
  // message, never an abort.
  try {
    return run(o, std::move(bytes), out, err);
  } catch (const std::bad_alloc &) {
    std::fprintf(err, "tavrim-prep: %s: out of memory\n", o.path.c_str());
  } catch (const std::exception &e) {
    std::fprintf(err, "tavrim-prep: %s: %s\n", o.path.c_str(), e.what());
  }
  std::fflush(out);
  return 2;
}

} // namespace tavrim_prep
