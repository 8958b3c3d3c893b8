#include "prep/prep.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

#include "prep/byte_source.h"
#include "prep/number_text.h"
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
    "  --threads N          convert rows on N threads (0 or auto: the cores this process\n"
    "                       may use; default 1); the output is that of one thread\n"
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
    } else if (a == "--threads") {
      std::string v;
      if (!take_value(argv[i], i, argc, argv, v, message))
        return false;
      o.threads = thread_count(v.c_str());
      if (o.threads < 0) {
        message = "--threads needs a count from 1 to " + std::to_string(max_threads) +
                  ", or 0 or auto for the cores this process may use, not '" + v + "'";
        return false;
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
  char text[shortest_room];
  out.append(text, static_cast<std::size_t>(write_shortest(text, x) - text));
}

void format_record(const std::string &name, const fk4_star &s, std::string &out) {
  out += name;
  const double v[6] = {s.ra_hours, s.dec_deg, s.parallax_as, s.pmra_as, s.pmdec_as, s.rv_kms};
  char text[6 * (shortest_room + 1)];
  out.append(text, static_cast<std::size_t>(write_spaced(text, v, 6) - text));
  out += '\n';
}

row_outcome prepare_row(catalogue_row &row, std::uint64_t number, bool fits, const prep_options &o,
                        std::string &out, const std::function<void()> &flush) {
  row_outcome r;
  const int last = row.has_epoch ? f_epoch : f_epoch - 1;
  if (!fits && row.fields != row.header_fields) {
    r.why = r_field_count;
  } else if (row.name_missing) {
    r.why = r_missing;
  }
  for (int k = 0; r.why < 0 && k <= last; ++k)
    if (row.state[k] == value_state::missing)
      r.why = r_missing, r.column = k;
  for (int k = 0; r.why < 0 && k <= last; ++k)
    if (row.state[k] == value_state::not_number)
      r.why = r_not_number, r.column = k;
  if (r.why < 0) {
    row.value[f_parallax] -= o.parallax_offset_mas;
    r.why = value_fault(row.value, row.has_epoch, o.keep_nonpositive_parallax, r.column);
  }
  // A draw's name: NAME#k, k up to the number of draws (safe_name keeps the length).
  const std::size_t suffix = o.draws > 0 ? 1 + std::to_string(o.draws).size() : 0;
  if (r.why < 0 && row.name.size() + suffix > name_limit)
    r.why = r_name_length;
  if (r.why >= 0)
    return r;
  const double epoch = row.has_epoch ? row.value[f_epoch] : o.epoch;
  if (o.draws > 0) {
    draw_tally t;
    r.why = draw_row(row, safe_name(row.name), number, epoch, o, t, out, flush, r.column);
    r.draws_left = static_cast<std::uint32_t>(t.row_left);
    r.draw_reason = t.row_reason;
    for (int k = 0; k < reason_count; ++k)
      r.draws_left_by[k] = static_cast<std::uint32_t>(t.left_out[k]);
    return r;
  }
  fk4_star s;
  r.why = convert_star(row.value, epoch, s);
  if (r.why >= 0)
    return r;
  // The record made on the stack (the name is at most name_limit bytes, checked above), then
  // appended whole: the name, then the numbers as append_number writes them. (Growing out first
  // would fill its room with zeros only to cut it back.)
  char record[name_limit + 6 * (shortest_room + 1) + 1];
  char *p = record;
  for (const char c : row.name) {
    const unsigned char u = static_cast<unsigned char>(c);
    *p++ = u <= 0x20 || u == 0x7f ? '_' : c;
  }
  const double v[6] = {s.ra_hours, s.dec_deg, s.parallax_as, s.pmra_as, s.pmdec_as, s.rv_kms};
  p = write_spaced(p, v, 6);
  *p++ = '\n';
  out.append(record, static_cast<std::size_t>(p - record));
  return r;
}

int thread_count(const char *text) {
  if (std::strcmp(text, "auto") == 0 || std::strcmp(text, "0") == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
      return std::min(CPU_COUNT(&set), max_threads);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(std::min<unsigned>(n, max_threads)) : 1;
  }
  int n = 0;
  const char *end = text + std::strlen(text);
  const std::from_chars_result r = std::from_chars(text, end, n);
  if (r.ec != std::errc() || r.ptr != end || n < 0 || n > max_threads)
    return -1;
  return n;
}

namespace {

// The bytes of text from `from` that end in its last line end: the whole records of a row's
// draws when memory ran out in the middle of them.
std::size_t whole_records(const std::string &text, std::size_t from) {
  const std::size_t lf = text.size() > from ? text.rfind('\n') : std::string::npos;
  return lf == std::string::npos || lf < from ? 0 : lf + 1 - from;
}

// Whether the commit must look at a row's outcome: a row left out, or written with draws left
// out. Every other row is records alone.
bool noted(const row_outcome &r) { return r.why >= 0 || r.draws_left > 0; }

// A row of a block whose outcome the commit looks at, and its line.
struct noted_row {
  std::size_t index = 0;
  std::uint64_t line = 0;
  row_outcome outcome;
};

// The rows of one block of the threaded run and what became of them. The reading thread gives
// a block either the rows it read (rows, n) or the bytes of whole rows of a text table (input,
// of_text), whose rows the worker reads; a worker gives each row its record text (end[i] ends
// row i's), and the outcome of the rows that the commit must look at; the writing thread takes
// the blocks in input order.
struct block {
  bool of_text = false;
  text_block input;
  std::vector<catalogue_row> rows;
  std::size_t n = 0;        // the rows: read by the reading thread, or those the worker read
  std::uint64_t number = 0; // the first row's number among the table's rows (from 1; with draws)
  std::vector<std::size_t> end;
  std::vector<noted_row> noted; // in input order
  std::string text;
  bool present[field_count] = {}; // the columns that the first row's table has
  std::size_t converted = 0;      // rows given their outcome: n, or fewer when memory ran out
  std::size_t drawn = 0; // then: the bytes of whole records of the row that memory ran out on
  bool done = false;
  // How the reading ended after these rows: 0 not, 1 at the end of the table, 2 a catalogue
  // error (message), 3 out of memory.
  int stop = 0;
  std::string message;
};

// What a worker keeps from block to block: its reader of text blocks and the row it reads into.
struct worker_state {
  std::unique_ptr<text_rows> reader;
  catalogue_row row;
};

class pool {
public:
  pool(const prep_options &o, bool fits) : o_(o), fits_(fits) {}
  ~pool() { close(); }
  // Starts up to n workers, each with a reader of the table's text blocks when it has them;
  // returns how many started.
  int start(int n, const catalogue_reader &table) {
    for (int i = 0; i < n; ++i) {
      try {
        states_.push_back(std::make_unique<worker_state>());
        worker_state *w = states_.back().get();
        w->reader = table.text_reader();
        workers_.emplace_back([this, w] { work(*w); });
      } catch (const std::system_error &) {
        break;
      } catch (const std::bad_alloc &) {
        break;
      }
    }
    return static_cast<int>(workers_.size());
  }
  // Whether every worker reads text blocks.
  bool read_text() const {
    for (std::size_t i = 0; i < workers_.size(); ++i)
      if (!states_[i]->reader)
        return false;
    return !workers_.empty();
  }
  // Room for n blocks waiting.
  void reserve(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.reserve(n);
  }
  void submit(block *b) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(b);
    }
    wake_.notify_one();
  }
  void wait(block *b) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [b] { return b->done; });
  }
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    for (std::thread &t : workers_)
      t.join();
    workers_.clear();
  }

private:
  void work(worker_state &w) {
    for (;;) {
      block *b = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (closing_)
          return;
        b = queue_.front();
        queue_.erase(queue_.begin());
      }
      b->text.clear();
      b->end.clear();
      b->noted.clear();
      b->converted = 0;
      if (b->of_text)
        convert_text(*b, w);
      else
        convert(*b);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        b->done = true;
      }
      done_.notify_all();
    }
  }
  // The rows that the reading thread read.
  void convert(block &b) {
    try {
      if (b.n > 0)
        std::copy(std::begin(b.rows[0].present), std::end(b.rows[0].present),
                  std::begin(b.present));
      b.end.resize(b.n);
      for (std::size_t i = 0; i < b.n; ++i) {
        parse_fields(b.rows[i]);
        const row_outcome r = prepare_row(b.rows[i], b.number + i, fits_, o_, b.text, no_flush_);
        b.end[i] = b.text.size();
        if (noted(r))
          b.noted.push_back(noted_row{i, b.rows[i].line, r});
        b.converted = i + 1;
      }
    } catch (const std::bad_alloc &) {
      b.drawn = whole_records(b.text, b.converted == 0 ? 0 : b.end[b.converted - 1]);
    }
  }
  // The rows of a text block, read here: those before a row that the reader refuses, which
  // ends the reading as it would on the reading thread. (No draws: the rows' numbers are not
  // known here.)
  void convert_text(block &b, worker_state &w) {
    w.reader->start(b.input);
    std::size_t i = 0;
    bool converting = false;
    try {
      while (w.reader->next(w.row)) {
        converting = true;
        if (i == 0)
          std::copy(std::begin(w.row.present), std::end(w.row.present), std::begin(b.present));
        b.end.push_back(b.text.size());
        const row_outcome r = prepare_row(w.row, 0, false, o_, b.text, no_flush_);
        b.end[i] = b.text.size();
        if (noted(r))
          b.noted.push_back(noted_row{i, w.row.line, r});
        b.converted = ++i;
        converting = false;
      }
      b.n = i;
    } catch (const catalogue_error &e) {
      b.n = i;
      try {
        b.message = e.what();
        b.stop = 2;
      } catch (const std::bad_alloc &) {
        b.stop = 3;
      }
    } catch (const std::bad_alloc &) {
      if (converting) { // the row counts as read
        b.n = i + 1;
        b.drawn = whole_records(b.text, i == 0 ? 0 : b.end[i - 1]);
      } else {
        b.n = i;
        b.stop = 3;
      }
    }
  }

  const prep_options &o_;
  const bool fits_;
  const std::function<void()> no_flush_ = [] {}; // a block holds all its rows' records
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<block *> queue_; // its capacity set by reserve: no allocation in submit
  bool closing_ = false;
  std::vector<std::unique_ptr<worker_state>> states_;
  std::vector<std::thread> workers_;
};

// The output and the report of a run: what the rows give, in input order, whichever thread
// computed it.
struct commit {
  static constexpr std::size_t flush_size = std::size_t{1} << 16;
  commit(const prep_options &options, std::FILE *o_file, std::FILE *e_file, const char *word)
      : o(options), out(o_file), err(e_file), row_word(word) {}
  const prep_options &o;
  std::FILE *out, *err;
  const char *row_word;
  tally t;
  draw_tally draws;
  std::uint64_t rows = 0, written = 0;
  std::string buffer;
  bool write_failed = false;
  int write_errno = 0;
  int status = 0;

  void flush() {
    if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) {
      write_failed = true;
      write_errno = errno;
    }
    buffer.clear();
  }
  // Whole records (each ending in a line end) into the buffer, written whenever it holds
  // flush_size bytes after a record: the same writes however the records were grouped.
  void append_records(const char *text, std::size_t length) {
    while (length > 0) {
      if (buffer.size() + length < flush_size) {
        buffer.append(text, length);
        return;
      }
      const char *lf = static_cast<const char *>(std::memchr(text, '\n', length));
      const std::size_t n = lf != nullptr ? static_cast<std::size_t>(lf - text) + 1 : length;
      buffer.append(text, n);
      text += n;
      length -= n;
      if (buffer.size() >= flush_size)
        flush();
    }
  }
  // One row read, before its records; present: the columns its table has.
  void begin_row(const bool present[field_count]) {
    if (++rows == 1)
      first_row(present);
  }
  // What the first row read says of its table's columns, before its records.
  void first_row(const bool present[field_count]) {
    if (o.draws == 0)
      return;
    catalogue_row row;
    std::copy(present, present + field_count, std::begin(row.present));
    say_absent_correlations(row, o, err);
  }
  // One row read: its records (text, length) or the reason it is left out.
  void take(const bool present[field_count], std::uint64_t line, const row_outcome &r,
            const char *text, std::size_t length) {
    begin_row(present);
    end_row(line, r, text, length);
  }
  // Rows [i, j) of a block (text, each row's end), each written whole, none noted: as take()
  // on each in turn, which stops after the row whose records could not be written.
  void take_written(const bool present[field_count], const char *text, const std::size_t *end,
                    std::size_t i, std::size_t j) {
    if (i == j)
      return;
    if (rows == 0)
      first_row(present);
    rows += j - i;
    std::size_t at = i == 0 ? 0 : end[i - 1];
    const std::size_t to = end[j - 1];
    while (at < to) {
      // The records go on to the one that fills the buffer, as append_records takes them.
      const std::size_t room = flush_size - buffer.size();
      if (to - at < room) {
        buffer.append(text + at, to - at);
        break;
      }
      const char *lf =
          static_cast<const char *>(std::memchr(text + at + room - 1, '\n', to - at - room + 1));
      const std::size_t n =
          lf != nullptr ? static_cast<std::size_t>(lf + 1 - (text + at)) : to - at;
      buffer.append(text + at, n);
      at += n;
      flush();
      if (write_failed) { // the rest of that row's records, then no more rows
        append_records(text + at, *std::lower_bound(end + i, end + j, at) - at);
        return;
      }
    }
    written += j - i;
  }
  // The rest of a row begun: the rest of its records, then what the report says of it.
  void end_row(std::uint64_t line, const row_outcome &r, const char *text, std::size_t length) {
    if (r.why < 0) {
      append_records(text, length);
      ++written;
    }
    if (r.draws_left > 0) {
      draws.draws_left_out += r.draws_left;
      for (int k = 0; k < reason_count; ++k)
        draws.left_out[k] += r.draws_left_by[k];
      if (r.why < 0 && ++draws.stars == 1)
        std::fprintf(err,
                     "%s%s%llu: %llu of %u draws left out (the first for %s), the "
                     "others numbered on\n",
                     o.path.c_str(), row_word, static_cast<unsigned long long>(line),
                     static_cast<unsigned long long>(r.draws_left), o.draws,
                     reason_text[r.draw_reason]);
    }
    if (r.why >= 0 && t.count[r.why]++ == 0) {
      std::fprintf(err, "%s%s%llu: left out: %s%s%s%s\n", o.path.c_str(), row_word,
                   static_cast<unsigned long long>(line), reason_text[r.why],
                   r.column >= 0 ? " (column '" : "",
                   r.column >= 0 ? o.columns.field[r.column].c_str() : "",
                   r.column >= 0 ? "')" : "");
    }
  }
  // The rows that a block's worker converted, in input order.
  void take_block(const block &b) {
    const char *text = b.text.data();
    std::size_t i = 0;
    for (const noted_row &nr : b.noted) {
      take_written(b.present, text, b.end.data(), i, nr.index);
      if (write_failed)
        return;
      const std::size_t from = nr.index == 0 ? 0 : b.end[nr.index - 1];
      take(b.present, nr.line, nr.outcome, text + from, b.end[nr.index] - from);
      if (write_failed)
        return;
      i = nr.index + 1;
    }
    take_written(b.present, text, b.end.data(), i, b.converted);
  }
  void out_of_memory() {
    std::fprintf(err, "tavrim-prep: %s: out of memory after %llu rows\n", o.path.c_str(),
                 static_cast<unsigned long long>(rows));
    status = 2;
  }
  int finish() {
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
      std::fprintf(err, "tavrim-prep: %s: the table has no rows: no star records\n",
                   o.path.c_str());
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
};

void run_one_thread(catalogue_reader &reader, bool fits, commit &c) {
  catalogue_row row;
  std::string text;
  // A row's draws go on to the output as they fill the text, so that memory stays flat in the
  // number of draws.
  const std::function<void()> flush = [&] {
    c.append_records(text.data(), text.size());
    text.clear();
  };
  bool row_read = false;
  try {
    while (!c.write_failed && reader.next(row)) {
      row_read = true;
      text.clear();
      c.begin_row(row.present);
      const row_outcome r = prepare_row(row, c.rows, fits, c.o, text, flush);
      row_read = false;
      c.end_row(row.line, r, text.data(), text.size());
    }
  } catch (const catalogue_error &e) {
    std::fprintf(c.err, "%s\n", e.what());
    c.status = 2;
  } catch (const std::bad_alloc &) {
    if (row_read) // a row read and being converted counts as read (begin_row), its whole
                  // records are written
      c.append_records(text.data(), whole_records(text, 0));
    c.out_of_memory();
  }
}

// The bytes of a text table's block, and the most it grows to for one row (a longer row is
// read by the reading thread: rows blocks from then on).
constexpr std::size_t default_block_bytes = std::size_t{1} << 18;
constexpr std::size_t block_growth = 64;
constexpr std::size_t default_text_rows = 8192;

// Rows read in order into blocks, converted by the pool's workers, committed in input order:
// the same output, report and status as one thread, as the commit sees the same rows, outcomes
// and texts in the same order and stops where one thread would stop. A text table without
// draws goes in text blocks: the reading thread finds where rows end, the workers read them.
bool run_threads(catalogue_reader &reader, commit &c, pool &workers, int threads) {
  // A block holds about 2048 records: with draws, that many divided by the draws a row.
  const std::size_t block_rows =
      c.o.block_rows > 0 ? c.o.block_rows
                         : std::max<std::size_t>(1, 2048 / std::max<std::uint32_t>(1, c.o.draws));
  const std::size_t block_bytes = c.o.block_bytes > 0 ? c.o.block_bytes : default_block_bytes;
  const std::size_t grown_limit = block_bytes * block_growth;
  // The rows of a text block: its records and the notes on its rows left out stay within a few
  // MB however short the rows.
  const std::size_t text_rows = c.o.block_rows > 0 ? c.o.block_rows : default_text_rows;
  bool text_blocks = c.o.draws == 0 && workers.read_text();
  // Two blocks a worker: one converted while the other waits for it, so that no worker idles
  // while the reading thread writes. All that the run holds is allocated here, before a row is
  // read; without the memory for it the run is left to one thread.
  const std::size_t count = static_cast<std::size_t>(threads) * 2;
  std::vector<std::unique_ptr<block>> blocks;
  std::vector<block *> free_blocks;
  // The blocks handed to the workers, in input order: a ring, so that nothing is allocated while
  // the rows go round.
  std::vector<block *> pending;
  try {
    workers.reserve(count);
    blocks.reserve(count);
    free_blocks.reserve(count);
    pending.resize(count);
    while (blocks.size() < count) {
      blocks.push_back(std::make_unique<block>());
      if (text_blocks) {
        blocks.back()->input.bytes.resize(block_bytes);
        blocks.back()->noted.reserve(64);
      } else {
        blocks.back()->rows.resize(block_rows);
      }
      free_blocks.push_back(blocks.back().get());
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  std::size_t first = 0, in_flight = 0;
  std::uint64_t number = 1; // of the next row read (with draws: rows blocks only)
  bool reading = true;
  while (!c.write_failed && (reading || in_flight > 0)) {
    if (reading && !free_blocks.empty()) {
      block *b = free_blocks.back();
      free_blocks.pop_back();
      b->of_text = false;
      b->n = 0;
      b->number = number;
      b->done = false;
      b->stop = 0;
      try {
        if (text_blocks && reader.next_text_block(b->input, grown_limit, text_rows))
          b->of_text = true;
        else
          text_blocks = false; // the rest, if any, read here
        if (!b->of_text) {
          if (b->rows.size() < block_rows)
            b->rows.resize(block_rows);
          while (b->n < block_rows && reader.next_unparsed(b->rows[b->n]))
            ++b->n;
          if (b->n < block_rows)
            b->stop = 1;
        }
      } catch (const catalogue_error &e) {
        try {
          b->message = e.what();
          b->stop = 2;
        } catch (const std::bad_alloc &) {
          b->stop = 3;
        }
      } catch (const std::bad_alloc &) {
        b->stop = 3;
      }
      number += b->n;
      if (b->stop != 0)
        reading = false;
      pending[(first + in_flight++) % pending.size()] = b;
      workers.submit(b);
      continue;
    }
    block *b = pending[first];
    workers.wait(b);
    first = (first + 1) % pending.size();
    --in_flight;
    c.take_block(*b);
    if (c.write_failed)
      break;
    if (b->converted < b->n) { // memory ran out converting a row, which counts as read
      const std::size_t from = b->converted == 0 ? 0 : b->end[b->converted - 1];
      c.begin_row(b->present);
      c.append_records(b->text.data() + from, b->drawn);
      c.out_of_memory();
      break;
    }
    if (b->stop == 2) {
      std::fprintf(c.err, "%s\n", b->message.c_str());
      c.status = 2;
    } else if (b->stop == 3) {
      c.out_of_memory();
    }
    if (b->stop != 0)
      break;
    if (b->input.bytes.size() > 4 * block_bytes) { // grown for a long row: back to its size
      b->input.bytes.resize(block_bytes);
      b->input.bytes.shrink_to_fit();
    }
    free_blocks.push_back(b);
  }
  workers.close();
  return true;
}

int run(const prep_options &o, std::unique_ptr<byte_source> bytes, std::FILE *out, std::FILE *err) {
  std::unique_ptr<catalogue_reader> reader;
  try {
    reader =
        bytes ? open_catalogue(std::move(bytes), o.columns) : open_catalogue(o.path, o.columns);
  } catch (const catalogue_error &e) {
    std::fprintf(err, "%s\n", e.what());
    return 2;
  }
  const bool fits = reader->is_fits();
  commit c(o, out, err, reader->rows_by_number() ? ": row " : ":");
  c.buffer.reserve(1 << 17);
  // More draws a row than a block's records: the blocks would hold whole rows of them, memory
  // growing with the draws; one thread streams them.
  if (o.threads > 1 && o.draws <= threaded_draws_limit) {
    pool workers(o, fits);
    const int started = workers.start(o.threads, *reader);
    if (started > 0 && run_threads(*reader, c, workers, started))
      return c.finish();
    workers.close();
  }
  run_one_thread(*reader, fits, c);
  return c.finish();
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
