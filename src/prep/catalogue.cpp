/*
 * Decides which reader a table gets and holds the rules for choosing columns and reading numbers.
 * open_catalogue takes a byte source, unwraps its compression, sniffs the format and passes the
 * source on, or a descriptor for FITS. Detection has to follow decompression, and it consumes
 * nothing, so the chosen reader still gets the table from its first byte. choose_columns turns
 * column names into positions, and parse_fields converts the number text that a row carries as
 * pending.
 */
#include "prep/catalogue.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "prep/byte_source.h"
#include "prep/catalogue_parts.h"
#include "prep/number_text.h"

namespace tavrim_prep {
namespace detail {

bool is_null_text(const char *b, const char *e) {
  if (e - b != 4)
    return false;
  const char *n = "null";
  for (int i = 0; i < 4; ++i) {
    // Setting bit 0x20 folds ASCII capitals to small letters; for these four letters no byte but
    // the two cases gives a match.
    const char c = static_cast<char>(b[i] | 0x20);
    if (c != n[i])
      return false;
  }
  return true;
}

std::string with_line(const std::string &path, std::uint64_t line, const std::string &text) {
  return path + ":" + std::to_string(line) + ": " + text;
}

bool equal_names(const std::string &a, const std::string &b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Folds A to Z alone, whatever the locale, so '[' and '{' stay different and bytes above 127
    // must match exactly.
    if ((x >= 'A' && x <= 'Z' ? x | 0x20 : x) != (y >= 'A' && y <= 'Z' ? y | 0x20 : y))
      return false;
  }
  return true;
}

// Goes through the shortest decimal text instead of widening: 0.1f widened is 0.10000000149...,
// but its text "0.1" reads back as the double 0.1. NaN and infinities skip the text and are
// widened as they are.
double float_as_text(float x) {
  if (!std::isfinite(x))
    return static_cast<double>(x);
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, x);
  double d = 0;
  read_double(text, r.ptr, d);
  return d;
}

// Gives each field the zero-based position of its column, or -1 when it is unused or is optional
// and absent. where opens the messages and table says in them what was searched.
column_choice choose_columns(const std::vector<std::string> &names, const column_names &columns,
                             const std::string &where, const char *table) {
  // A column the run takes must be there once: in a joined table with two of them (or with
  // "parallax" and "PARALLAX"), which is meant is not for the reader to guess.
  auto find = [&](const std::string &name) -> long {
    // The scan goes on after a match, since a second one is an error.
    long at = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!equal_names(names[i], name))
        continue;
      if (at >= 0) {
        const std::string &first = names[static_cast<std::size_t>(at)];
        // Positions are shown from 1. The spellings are added unless both equal the wanted name:
        // "3 and 7", but "3 'parallax' and 7 'PARALLAX'".
        const std::string both = first == name && names[i] == name
                                     ? std::to_string(at + 1) + " and " + std::to_string(i + 1)
                                     : std::to_string(at + 1) + " '" + first + "' and " +
                                           std::to_string(i + 1) + " '" + names[i] + "'";
        throw catalogue_error(where + ": column '" + name + "' twice in " + table + " (fields " +
                              both + ")");
      }
      at = static_cast<long>(i);
    }
    return at;
  };
  column_choice c;
  for (int i = 0; i < field_count; ++i) {
    // An unused field is not searched for, so its column may be absent or doubled without an
    // error.
    c.field[i] = columns.need[i] == column_need::unused ? -1 : find(columns.field[i]);
    if (c.field[i] < 0 &&
        (columns.need[i] == column_need::required || (i == f_epoch && columns.epoch_required)))
      throw catalogue_error(where + ": no column '" + columns.field[i] + "' in " + table + " (" +
                            column_options[i] + " COLUMN names another)");
  }
  // The user's column wins, then designation, then source_id. A named column that is absent is an
  // error, with no fall back to the other two.
  if (!columns.name.empty()) {
    c.name = find(columns.name);
    c.prefix = columns.name_prefix;
    if (c.name < 0)
      throw catalogue_error(where + ": no column '" + columns.name + "' in " + table);
  } else if ((c.name = find("designation")) >= 0) {
    c.prefix = columns.name_prefix;
  } else if ((c.name = find("source_id")) >= 0) {
    // The flag, not an empty prefix, tells whether the user chose one, so an explicitly empty
    // prefix suppresses "Gaia_DR3_".
    c.prefix = columns.name_prefix_set ? columns.name_prefix : "Gaia_DR3_";
  } else {
    throw catalogue_error(
        where + ": no name column: designation or source_id (--name COLUMN names another)");
  }
  return c;
}

} // namespace detail

// Indexed by field_id, so the order must follow that enum: choose_columns quotes the entry of the
// field it could not find.
const char *const column_options[field_count] = {"--ra",
                                                 "--dec",
                                                 "--parallax",
                                                 "--pmra",
                                                 "--pmdec",
                                                 "--radial-velocity",
                                                 "--epoch-column",
                                                 "--parallax-error",
                                                 "--pmra-error",
                                                 "--pmdec-error",
                                                 "--radial-velocity-error",
                                                 "--parallax-pmra-corr",
                                                 "--parallax-pmdec-corr",
                                                 "--pmra-pmdec-corr"};

// Trims blanks, then requires the whole remaining text to be one number. Blank text and "null" are
// missing, while "12abc" is not_number. value should be used only when the result is ok.
value_state parse_number(const char *begin, const char *end, double &value) {
  while (begin < end && (*begin == ' ' || *begin == '\t'))
    ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
    --end;
  if (begin == end || detail::is_null_text(begin, end))
    return value_state::missing;
  const char *b = begin;
  // Drops one leading plus, which std::from_chars does not accept. "+-5" keeps its plus, so that
  // it does not turn into a valid -5.
  if (*b == '+' && end - b > 1 && b[1] != '-' && b[1] != '+')
    ++b;
  const std::from_chars_result r = read_double(b, end, value);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the double range: an infinity (or a zero) as strtod would give, not a non-number.
    value = std::strtod(std::string(b, end).c_str(), nullptr);
    // strtod needed a terminated copy of the text; whether anything follows the number is still
    // judged by where the first parse stopped.
    return r.ptr == end ? value_state::ok : value_state::not_number;
  }
  if (r.ec != std::errc() || r.ptr != end)
    return value_state::not_number;
  return value_state::ok;
}

table_format detect_format(byte_source &bytes) {
  // No more is sniffed than the rule needs: a stream whose damage lies further on is reported
  // by the reader that meets it, after the rows before it.
  if (bytes.sniff(9) == "SIMPLE  =")
    return table_format::fits;
  // With a byte order mark the tests below start at offset 3. Those 3 bytes are known to be there,
  // so the compare at that offset cannot go out of range.
  std::size_t at = bytes.sniff(3) == "\xEF\xBB\xBF" ? 3 : 0;
  if (bytes.sniff(at + 7).compare(at, 7, "# %ECSV") == 0)
    return table_format::ecsv;
  // Looks one byte further at a time past white space; in "\n <VOTABLE" the '<' is found at offset
  // 2. The search stops at offset 512, mark included, and then settles for CSV.
  for (; at < 512; ++at) {
    const std::string head = bytes.sniff(at + 1);
    // The input ended before any telling byte, which also covers an empty one.
    if (head.size() <= at)
      return table_format::csv;
    const char c = head[at];
    if (c == '<')
      return table_format::votable;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
      return table_format::csv;
  }
  return table_format::csv;
}

// Converts the fields whose bit is set and clears each bit when done, so a second call does
// nothing. With pending 5, fields 0 and 2 are read and the loop stops there. Other fields keep
// their state and value.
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
  // Copied now, because the source is moved away or destroyed before the reader is made.
  const std::string path = bytes->path();
  bytes = decompressed(std::move(bytes));
  const table_format format = detect_format(*bytes);
  if (format == table_format::votable)
    return detail::make_votable_reader(std::move(bytes), path, columns);
  if (format == table_format::fits) {
    // CFITSIO reads a table in place: a regular file as it is, anything else (a pipe, a gzip
    // stream) through a temporary copy of its uncompressed bytes.
    int fd = bytes->release_descriptor();
    // Sniffing moved the offset, so the descriptor is rewound before it is read in place.
    if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) {
      ::close(fd);
      fd = -1;
    }
    // The copy is made through read, which gives the sniffed bytes first, so it is complete from
    // the first byte.
    if (fd < 0)
      fd = spool_to_file(*bytes);
    // The descriptor now stands alone, so the source and whatever it still holds can go before the
    // reader starts.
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
