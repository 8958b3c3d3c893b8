#include "prep/catalogue.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "prep/byte_source.h"
#include "prep/catalogue_parts.h"

namespace tavrim_prep {
namespace detail {

bool is_null_text(const char *b, const char *e) {
  if (e - b != 4)
    return false;
  const char *n = "null";
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(b[i] | 0x20);
    if (c != n[i])
      return false;
  }
  return true;
}

std::string with_line(const std::string &path, std::uint64_t line, const std::string &text) {
  return path + ":" + std::to_string(line) + ": " + text;
}

} // namespace detail

value_state parse_number(const char *begin, const char *end, double &value) {
  while (begin < end && (*begin == ' ' || *begin == '\t'))
    ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
    --end;
  if (begin == end || detail::is_null_text(begin, end))
    return value_state::missing;
  const char *b = begin;
  if (*b == '+' && end - b > 1 && b[1] != '-' && b[1] != '+')
    ++b;
  const std::from_chars_result r = std::from_chars(b, end, value);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the double range: an infinity (or a zero) as strtod would give, not a non-number.
    value = std::strtod(std::string(b, end).c_str(), nullptr);
    return r.ptr == end ? value_state::ok : value_state::not_number;
  }
  if (r.ec != std::errc() || r.ptr != end)
    return value_state::not_number;
  return value_state::ok;
}

void parse_fields(catalogue_row &row) {
  for (int i = 0; row.pending != 0 && i < field_count; ++i) {
    if ((row.pending & (1u << i)) == 0)
      continue;
    const char *t = row.text.data() + row.text_at[i];
    row.state[i] = parse_number(t, t + row.text_size[i], row.value[i]);
    row.pending &= ~(1u << i);
  }
}

std::unique_ptr<catalogue_reader> open_catalogue(std::unique_ptr<byte_source> bytes,
                                                 const column_names &columns) {
  const std::string path = bytes->path();
  bytes = decompressed(std::move(bytes));
  if (bytes->sniff(9) == "SIMPLE  =") {
    // CFITSIO reads a table in place: a regular file as it is, anything else (a pipe, a gzip
    // stream) through a temporary copy of its uncompressed bytes.
    int fd = bytes->release_descriptor();
    if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0)
      fd = spool_to_file(*bytes);
    bytes.reset();
    return detail::make_fits_reader(fd, path, columns);
  }
  return detail::make_csv_reader(std::move(bytes), path, columns);
}

std::unique_ptr<catalogue_reader> open_catalogue(const std::string &path,
                                                 const column_names &columns) {
  return open_catalogue(open_bytes(path), columns);
}

} // namespace tavrim_prep
