// Fuzz target for the FITS route of the catalogue reader: the input's bytes go into a memory
// file (memfd_create), make_fits_reader takes it over as the catalogue does, and every row is read.
//
// Properties checked, on top of the sanitizers:
//   - a refusal is a catalogue_error whose message starts with the file's name and ": ", with
//     nothing else thrown (no std::bad_alloc, no other exception);
//   - the reader gives at most the rows that the table's NAXIS2 counts, numbered 1, 2, ... in
//     order, and never throws after its last row;
//   - every value of a binary table is the one that the file holds, or missing where the file
//     holds a null: the field's number (B I J K E D) times TSCALn plus TZEROn (-0 read as +0); a
//     NaN, an infinity or TNULLn is missing; a subnormal float or double is read as 0, as the
//     library reads it;
//   - a name has no zero byte in it; the layout that the reader works from is the header check's
//     (the reader refuses whatever the check refuses).
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "prep/catalogue_parts.h"
#include "prep/fits_header.h"

#include "property_check.h"

namespace {

constexpr const char *fuzz_target_name = "fits_fuzz";

using namespace tavrim_prep;

const char path[] = "fuzz.fits";

bool starts_with_path(const char *m) {
  return std::strncmp(m, path, sizeof path - 1) == 0 && m[sizeof path - 1] == ':' &&
         m[sizeof path] == ' ';
}

int memory_file(const std::uint8_t *data, std::size_t size) {
  const int fd = ::memfd_create("fits_fuzz", MFD_CLOEXEC);
  CHECK(fd >= 0, errno, 0);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    CHECK(n > 0, n, done);
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

std::uint64_t big_endian(const std::uint8_t *p, int bytes) {
  std::uint64_t bits = 0;
  for (int i = 0; i < bytes; ++i)
    bits = bits << 8 | p[i];
  return bits;
}

// What the file holds for a binary table's scalar number column at p: true with the value, or
// false for a null (a NaN or an infinity, TNULL). The library reads a subnormal as 0.
// An unscaled 32-bit float of a binary table is read as the number its shortest text holds.
double shortest_text_value(float f) {
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, f);
  *r.ptr = '\0';
  return std::strtod(text, nullptr);
}

bool held_value(const detail::fits_column &c, bool ascii, const std::uint8_t *p, double &x) {
  const std::uint64_t bits = big_endian(p, static_cast<int>(c.width));
  long long raw = 0;
  switch (c.code) {
  case 'D':
    std::memcpy(&x, &bits, 8);
    break;
  case 'E': {
    const std::uint32_t b32 = static_cast<std::uint32_t>(bits);
    float f;
    std::memcpy(&f, &b32, 4);
    x = static_cast<double>(f);
    break;
  }
  case 'B':
    raw = static_cast<long long>(bits);
    break;
  case 'I':
    raw = static_cast<std::int16_t>(bits);
    break;
  case 'J':
    raw = static_cast<std::int32_t>(bits);
    break;
  default:
    raw = static_cast<long long>(bits);
    break;
  }
  if (c.code == 'D' || c.code == 'E') {
    if (!std::isfinite(x))
      return false;
    if (std::fpclassify(x) == FP_SUBNORMAL ||
        (c.code == 'E' && std::fpclassify(static_cast<float>(x)) == FP_SUBNORMAL))
      x = 0;
  } else {
    if (c.has_null && raw == c.null)
      return false;
    x = static_cast<double>(raw);
  }
  if (c.scale != 1 || c.zero != 0)
    x = x * c.scale + c.zero;
  else if (c.code == 'E' && !ascii)
    x = shortest_text_value(static_cast<float>(x));
  return true;
}

void run(const std::uint8_t *data, std::size_t size, detail::fits_route route) {
  column_names columns;
  // The layout as the header's check gives it, for the properties; a refusal of it must be
  // the reader's refusal too.
  detail::fits_table table;
  bool checked = false;
  {
    const int fd = memory_file(data, size);
    try {
      table = detail::check_fits_table(fd, path);
      checked = true;
    } catch (const catalogue_error &e) {
      CHECK(starts_with_path(e.what()), 0, 0);
    }
    ::close(fd);
  }
  const int fd = memory_file(data, size);
  std::unique_ptr<catalogue_reader> reader;
  try {
    reader = detail::make_fits_reader_by(fd, path, columns, route);
  } catch (const catalogue_error &e) {
    CHECK(starts_with_path(e.what()), 0, 0);
    return;
  }
  CHECK(checked, 0, 0);
  const detail::fits_column *by_field[field_count] = {};
  for (const detail::fits_column &c : table.columns)
    for (int i = 0; i < field_count; ++i)
      if (columns.need[i] != column_need::unused && c.name.size() == columns.field[i].size() &&
          strncasecmp(c.name.c_str(), columns.field[i].c_str(), c.name.size()) == 0)
        by_field[i] = &c;
  std::uint64_t rows = 0;
  catalogue_row row;
  try {
    while (reader->next(row)) {
      ++rows;
      CHECK(row.line == rows, row.line, rows);
      CHECK(rows <= table.rows, rows, table.rows);
      for (int i = 0; i < field_count; ++i) {
        const detail::fits_column *c = by_field[i];
        if (c == nullptr || table.ascii)
          continue;
        double held = 0;
        const bool present =
            held_value(*c, table.ascii,
                       data + table.data_start + (rows - 1) * table.row_bytes + c->start, held);
        CHECK(present == (row.state[i] == value_state::ok), i, rows);
        // Equal as numbers: the library reads -0 as +0.
        if (present && held != row.value[i])
          CHECK(std::isnan(held) && std::isnan(row.value[i]), i, rows);
      }
      CHECK(row.name.find('\0') == std::string::npos, rows, 0);
      CHECK(row.name.size() <= 40000, row.name.size(), rows);
    }
  } catch (const catalogue_error &e) {
    CHECK(starts_with_path(e.what()), rows, 0);
    return;
  }
  CHECK(rows == table.rows, rows, table.rows);
  // After the end, the end again.
  CHECK(!reader->next(row), rows, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  try {
    run(data, size, detail::fits_route::mapping);
    run(data, size, detail::fits_route::automatic);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "fits_fuzz: exception other than catalogue_error: %s\n", e.what());
    std::abort();
  }
  return 0;
}
