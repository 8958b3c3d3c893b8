#include "prep/catalogue.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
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

// A plain decimal, [-]DIGITS[.DIGITS] with at most 19 digits, whose digits as an integer are at
// most 2^53 and whose fraction has at most 22 digits: both the integer and the power of ten are
// doubles exactly, so that one division, correctly rounded, is the correctly rounded value, the
// one from_chars gives. False, with value untouched, for any other text.
bool plain_decimal(const char *b, const char *e, double &value) {
  static constexpr double power[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const bool negative = b < e && *b == '-';
  if (negative)
    ++b;
  std::uint64_t digits = 0;
  int count = 0, fraction = -1;
  for (; b < e; ++b) {
    const unsigned d = static_cast<unsigned char>(*b) - '0';
    if (d < 10) {
      if (++count > 19)
        return false;
      digits = digits * 10 + d;
      if (fraction >= 0)
        ++fraction;
    } else if (*b == '.' && fraction < 0) {
      fraction = 0;
    } else {
      return false;
    }
  }
  if (count == 0 || digits > (std::uint64_t{1} << 53) || fraction > 22)
    return false;
  double x = static_cast<double>(digits);
  if (fraction > 0)
    x /= power[fraction];
  value = negative ? -x : x;
  return true;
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
  if (detail::plain_decimal(b, end, value))
    return value_state::ok;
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
