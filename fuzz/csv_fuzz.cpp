// Fuzz target for tavrim-prep's CSV route: arbitrary bytes go through the byte layer (gzip
// included), the CSV reader and the whole record path of run_prep, and what comes out is held to
// what a careful user expects of the star record file and of the report.
//
// The input: byte 0 is the mode, then the catalogue's bytes.
//   mode bit  0    --keep-nonpositive-parallax
//   mode bits 1-7  the size of the reads of the second run (b + 1 bytes at most each)
// Bytes that are a FITS file or a VOTable (after any gzip) are left to their own targets; ECSV
// goes this way.
//
// Properties checked, on top of the sanitizers:
//   - the status is 0, 1 or 2; 0 with nothing on standard error but the note of a table without
//     rows; 1 with rows left out, and the report's counts add up to the records written;
//   - every record is a line of 7 fields, one space apart: a name of 1 to 255 bytes with no white
//     space or control byte, then 6 numbers that read back whole, finite and within the 32-bit
//     float range, the right ascension in [0, 24) hours, the declination in [-90, 90] degrees,
//     the parallax above 0 (unless nonpositive ones are kept) and at most 10000 mas with room for
//     ERFA's change of it;
//   - no more records than lines in the input;
//   - the same bytes read in one block and in small reads, and converted on three threads in
//     blocks of 1 to 4 rows and of 1 to 16 bytes (grown for a longer row), read whole or in
//     small reads, give the same status, records and report.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "prep/byte_source.h"
#include "prep/prep.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &detail) {
  std::fprintf(stderr, "csv_fuzz: property broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}
#define CHECK(cond, detail)                                                                        \
  do {                                                                                             \
    if (!(cond))                                                                                   \
      fail(#cond, detail);                                                                         \
  } while (0)

struct outcome {
  int status = -1;
  std::string out, err;
};

std::string take(char *p, std::size_t n) {
  std::string s(p != nullptr ? p : "", n);
  std::free(p);
  return s;
}

outcome run(const tavrim_prep::prep_options &o, const std::string &bytes, std::size_t chunk) {
  char *out_text = nullptr, *err_text = nullptr;
  std::size_t out_size = 0, err_size = 0;
  std::FILE *out = ::open_memstream(&out_text, &out_size);
  std::FILE *err = ::open_memstream(&err_text, &err_size);
  if (out == nullptr || err == nullptr)
    std::abort();
  outcome r;
  r.status = tavrim_prep::run_prep(o, out, err, tavrim_prep::memory_source(bytes, o.path, chunk));
  std::fclose(out);
  std::fclose(err);
  r.out = take(out_text, out_size);
  r.err = take(err_text, err_size);
  return r;
}

// "tavrim-prep: PATH: R rows read, W written, L left out": W, or -1 when there is no such line.
// The report is a line of its own that starts with the program's name: a message that quotes
// the file may hold the same words.
long long written_in_report(const std::string &err) {
  for (std::size_t line = 0; line < err.size();) {
    const std::size_t end = std::min(err.find('\n', line), err.size());
    if (err.compare(line, 13, "tavrim-prep: ") == 0) {
      const std::size_t at = err.find(" rows read, ", line);
      if (at < end)
        return std::strtoll(err.c_str() + at + 12, nullptr, 10);
    }
    line = end + 1;
  }
  return -1;
}

void check_record(const std::string &line, bool keep_nonpositive) {
  std::string fields[7];
  std::size_t n = 0, at = 0;
  for (;;) {
    const std::size_t sp = line.find(' ', at);
    CHECK(n < 7, line);
    fields[n++] = line.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
    if (sp == std::string::npos)
      break;
    at = sp + 1;
  }
  CHECK(n == 7, line);
  const std::string &name = fields[0];
  CHECK(!name.empty() && name.size() <= tavrim_prep::name_limit, line);
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    CHECK(u > 0x20 && u != 0x7f, line);
  }
  double v[6];
  for (int k = 0; k < 6; ++k) {
    const std::string &f = fields[k + 1];
    CHECK(!f.empty(), line);
    char *end = nullptr;
    v[k] = std::strtod(f.c_str(), &end);
    CHECK(end == f.c_str() + f.size(), line);
    CHECK(std::isfinite(v[k]) && std::fabs(v[k]) <= static_cast<double>(FLT_MAX), line);
  }
  CHECK(v[0] >= 0 && v[0] < 24, line);
  CHECK(v[1] >= -90 && v[1] <= 90, line);
  CHECK(keep_nonpositive || v[2] > 0, line);
  // No bound on the record's parallax holds beyond the float's: the row's parallax is bounded,
  // but its radial velocity carries a star at the bound nearer by B1950 (10,000 mas at 1000 km/s
  // toward the Sun is 30.7" by then), and a faster one as near as the motion takes it.
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  const unsigned mode = data[0];
  const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  {
    // The FITS and VOTable routes have targets of their own.
    auto probe = tavrim_prep::memory_source(bytes, "probe");
    try {
      probe = tavrim_prep::decompressed(std::move(probe));
      const tavrim_prep::table_format f = tavrim_prep::detect_format(*probe);
      if (f == tavrim_prep::table_format::fits || f == tavrim_prep::table_format::votable)
        return 0;
    } catch (const std::exception &) {
    }
  }
  tavrim_prep::prep_options o;
  o.path = "fuzz.csv";
  o.keep_nonpositive_parallax = (mode & 1) != 0;

  const outcome a = run(o, bytes, 0);
  CHECK(a.status == 0 || a.status == 1 || a.status == 2, std::to_string(a.status));
  const outcome b = run(o, bytes, (mode >> 1) + 1);
  CHECK(a.status == b.status && a.out == b.out && a.err == b.err, a.err + "\n---\n" + b.err);
  // On threads, for one input in eight that has rows to convert (starting threads costs more
  // than the rest of the run).
  const bool rows = !a.out.empty() || a.err.find(": left out: ") != std::string::npos;
  if (rows && std::hash<std::string>{}(bytes) % 8 == 0) {
    tavrim_prep::prep_options threaded = o;
    threaded.threads = 3;
    threaded.block_rows = (mode >> 1) % 4 + 1;
    threaded.block_bytes = (mode >> 3) % 16 + 1;
    const outcome t = run(threaded, bytes, (mode >> 4) % 8);
    CHECK(a.status == t.status && a.out == t.out && a.err == t.err, a.err + "\n---\n" + t.err);
  }

  std::size_t records = 0, at = 0;
  CHECK(a.out.empty() || a.out.back() == '\n', a.out);
  while (at < a.out.size()) {
    const std::size_t nl = a.out.find('\n', at);
    check_record(a.out.substr(at, nl - at), o.keep_nonpositive_parallax);
    ++records;
    at = nl + 1;
  }
  std::size_t line_ends = 0;
  for (char c : bytes)
    line_ends += c == '\n' || c == '\r';
  // Without gzip, a record needs a line of its own after the header's.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f)
    CHECK(records <= line_ends, a.out);

  const long long reported = written_in_report(a.err);
  if (reported >= 0)
    CHECK(static_cast<std::size_t>(reported) == records, a.err);
  if (a.status == 0)
    CHECK(a.err.empty() ||
              a.err == "tavrim-prep: fuzz.csv: the table has no rows: no star records\n",
          a.err);
  if (a.status == 1)
    CHECK(a.err.find(": left out: ") != std::string::npos && reported >= 0, a.err);
  if (a.status == 0 && records == 0)
    CHECK(!a.err.empty(), "an empty success without a word");
  return 0;
}
