// The CSV route of the catalogue reader.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "prep/catalogue_parts.h"

namespace tavrim_prep::detail {
namespace {

constexpr std::size_t block_size = std::size_t{1} << 16; // bytes read at a time

class csv_reader final : public catalogue_reader {
public:
  csv_reader(std::unique_ptr<byte_source> bytes, std::string path, const column_names &columns)
      : bytes_(std::move(bytes)), path_(std::move(path)), buf_(block_size), data_(buf_.data()) {
    if (bytes_->sniff(3) == "\xEF\xBB\xBF") { // a UTF-8 byte order mark: no part of the header
      char bom[3];
      for (std::size_t k = 0; k < sizeof bom;)
        k += bytes_->read(bom + k, sizeof bom - k);
    }
    std::vector<ecsv_column> ecsv_columns;
    const bool ecsv = bytes_->sniff(7) == "# %ECSV";
    if (ecsv)
      ecsv_columns = read_ecsv_header();
    std::uint64_t start = 0;
    if (!read_record(start))
      throw catalogue_error(path_ + ": no header line (the file is empty)");
    std::vector<std::string> header;
    for (std::size_t i = 0; i < ends_.size(); ++i)
      header.emplace_back(field_begin(i), field_size(i));
    header_fields_ = header.size();
    for (const std::string &h : header)
      if (h.find('\0') != std::string::npos)
        throw catalogue_error(with_line(
            path_, start, "NUL bytes in the header line: not a CSV text (a binary file, UTF-16?)"));
    if (ecsv)
      check_ecsv_names(ecsv_columns, header, start);
    const column_choice c =
        choose_columns(header, columns, path_ + ":" + std::to_string(start), "the header");
    for (int i = 0; i < field_count; ++i)
      index_[i] = c.field[i];
    name_index_ = c.name;
    prefix_ = c.prefix;
    if (ecsv)
      check_ecsv_types(ecsv_columns);
  }

  // A reader of text blocks, with the columns that `from` found in the table's header.
  csv_reader(const csv_reader &from, const text_block *)
      : path_(from.path_), at_end_(true), header_fields_(from.header_fields_),
        name_index_(from.name_index_), prefix_(from.prefix_), delimiter_(from.delimiter_) {
    std::copy(std::begin(from.index_), std::end(from.index_), std::begin(index_));
  }

  // The rows of block from its first (a reader of text blocks).
  void start(const text_block &block) {
    data_ = block.bytes.data();
    pos_ = 0;
    len_ = block.size;
    line_ = block.line;
  }

  bool is_fits() const override { return false; }

  bool next(catalogue_row &row) override { return take_row(row, true); }

  bool next_unparsed(catalogue_row &row) override { return take_row(row, false); }

  std::unique_ptr<text_rows> text_reader() const override;

  bool next_text_block(text_block &block, std::size_t limit, std::size_t rows) override;

private:
  [[noreturn]] void throw_text_error() const {
    if (text_out_of_memory_)
      throw std::bad_alloc();
    throw catalogue_error(text_error_);
  }

  // The next row into row; its numbers read (parse) or left as text for parse_fields.
  bool take_row(catalogue_row &row, bool parse) {
    std::uint64_t start = 0;
    if (!read_record(start))
      return false;
    const std::size_t fields = ends_.size();
    row.line = start;
    row.fields = fields;
    row.header_fields = header_fields_;
    row.has_epoch = index_[f_epoch] >= 0;
    row.pending = 0;
    row.text.clear();
    for (int i = 0; i < field_count; ++i) {
      const long k = index_[i];
      row.present[i] = k >= 0;
      if (k < 0 || static_cast<std::size_t>(k) >= fields) {
        row.state[i] = value_state::missing;
        continue;
      }
      const char *t = field_begin(static_cast<std::size_t>(k));
      const std::size_t size = field_size(static_cast<std::size_t>(k));
      if (parse) {
        row.state[i] = parse_number(t, t + size, row.value[i]);
        continue;
      }
      row.text_at[i] = static_cast<std::uint32_t>(row.text.size());
      row.text_size[i] = static_cast<std::uint32_t>(size);
      row.text.append(t, size);
      row.pending |= 1u << i;
    }
    const std::size_t n = static_cast<std::size_t>(name_index_);
    const char *name = n < fields ? field_begin(n) : nullptr;
    const std::size_t name_size = n < fields ? field_size(n) : 0;
    if (name_size == 0 || is_null_text(name, name + name_size)) {
      row.name_missing = true;
      row.name.clear();
    } else {
      row.name_missing = false;
      row.name.assign(prefix_);
      row.name.append(name, name_size);
    }
    return true;
  }

  struct ecsv_column {
    std::string name, datatype;
    bool subtype = false;
    std::uint64_t line = 0;
  };

  [[noreturn]] void ecsv_fail(std::uint64_t line, const std::string &text) const {
    throw catalogue_error(with_line(path_, line, "ECSV header: " + text));
  }

  // One line of the file without its end; false at the end of the file.
  bool read_line(std::string &text) {
    text.clear();
    int c = get();
    if (c == EOF)
      return false;
    while (c != '\n' && c != '\r' && c != EOF) {
      if (text.size() >= field_limit)
        ecsv_fail(line_, "a line longer than " + std::to_string(field_limit) + " bytes");
      text += static_cast<char>(c);
      c = get();
    }
    if (c == '\r')
      take_lf_after_cr();
    ++line_;
    return true;
  }

  static std::string trimmed(const std::string &t) {
    std::size_t b = 0, e = t.size();
    while (b < e && (t[b] == ' ' || t[b] == '\t'))
      ++b;
    while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\t'))
      --e;
    return t.substr(b, e - b);
  }

  // A YAML scalar's text: in single quotes ('' is a quote), in double quotes (with \" and \\),
  // or plain.
  static std::string scalar(const std::string &raw) {
    const std::string t = trimmed(raw);
    std::string v;
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
      for (std::size_t i = 1; i + 1 < t.size(); ++i) {
        v += t[i];
        if (t[i] == '\'' && t[i + 1] == '\'')
          ++i;
      }
      return v;
    }
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
      for (std::size_t i = 1; i + 1 < t.size(); ++i) {
        if (t[i] == '\\' && i + 2 < t.size())
          ++i;
        v += t[i];
      }
      return v;
    }
    return t;
  }

  // "key: value" of one mapping entry; false when there is no ": " (or final ':').
  static bool entry(const std::string &text, std::string &key, std::string &value) {
    const std::string t = trimmed(text);
    std::size_t at = 0;
    while ((at = t.find(':', at)) != std::string::npos) {
      if (at + 1 == t.size() || t[at + 1] == ' ')
        break;
      ++at;
    }
    if (at == std::string::npos)
      return false;
    key = scalar(t.substr(0, at));
    value = at + 1 < t.size() ? t.substr(at + 1) : std::string();
    return true;
  }

  void take_entry(ecsv_column &col, const std::string &key, const std::string &value) {
    if (key == "name")
      col.name = scalar(value);
    else if (key == "datatype")
      col.datatype = scalar(value);
    else if (key == "subtype")
      col.subtype = true;
  }

  // One item of the datatype list: a flow mapping "{name: ra, datatype: float64, ...}" (over
  // one line or more) or a block mapping, one "key: value" a line.
  ecsv_column column_item(const std::vector<std::string> &item, std::uint64_t line) {
    ecsv_column col;
    col.line = line;
    const std::string first = trimmed(item[0]);
    if (!first.empty() && first[0] == '{') {
      std::string all;
      for (const std::string &l : item)
        all += trimmed(l) + " ";
      // The text inside the outer braces, cut at the commas outside quotes and inner brackets.
      int depth = 0;
      char quote = 0;
      std::string part;
      bool closed = false;
      for (std::size_t i = 0; i < all.size() && !closed; ++i) {
        const char c = all[i];
        bool cut = false;
        if (quote != 0) {
          if (c == quote)
            quote = 0;
          else if (c == '\\' && quote == '"' && i + 1 < all.size())
            part += all[i++];
        } else if (c == '\'' || c == '"') {
          quote = c;
        } else if (c == '{' || c == '[') {
          if (depth++ == 0)
            continue;
        } else if (c == '}' || c == ']') {
          if (--depth == 0)
            closed = cut = true;
        } else if (c == ',' && depth == 1) {
          cut = true;
        }
        if (cut) {
          std::string key, value;
          if (entry(part, key, value))
            take_entry(col, key, value);
          part.clear();
        } else {
          part += c;
        }
      }
      if (!closed)
        ecsv_fail(line, "a column's mapping {...} not closed");
    } else {
      for (const std::string &l : item) {
        std::string key, value;
        if (entry(l, key, value))
          take_entry(col, key, value);
      }
    }
    if (col.name.empty() || col.datatype.empty())
      ecsv_fail(line, "a column without its name or datatype");
    return col;
  }

  // The "# " lines before the first row: the version, then YAML of which the column list and
  // the delimiter are read.
  std::vector<ecsv_column> read_ecsv_header() {
    delimiter_ = ' ';
    std::vector<std::string> text;
    std::vector<std::uint64_t> at;
    std::size_t bytes = 0;
    while (peek() == '#') {
      at.push_back(line_);
      std::string t;
      read_line(t);
      if ((bytes += t.size()) > row_limit)
        ecsv_fail(at.back(), "longer than " + std::to_string(row_limit) + " bytes");
      t.erase(0, t.size() > 1 && t[1] == ' ' ? 2 : 1);
      text.push_back(t);
    }
    const std::string version = trimmed(text[0].substr(5));
    if (version != "1.0" && version != "0.9")
      ecsv_fail(at[0], "version '" +
                           (version.size() > 20 ? version.substr(0, 20) + "..." : version) +
                           "'; versions 1.0 and 0.9 are read");
    if (text.size() < 2 || trimmed(text[1]) != "---")
      ecsv_fail(at[0] + 1, "no '---' after the version line");
    std::vector<ecsv_column> cols;
    bool have_datatype = false;
    for (std::size_t i = 2; i < text.size();) {
      const std::string &t = text[i];
      std::string key, value;
      // A key of the top mapping starts its line; list items ("- ") and indented lines belong to
      // the key before them.
      if (t.empty() || t[0] == ' ' || t[0] == '-' || !entry(t, key, value)) {
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < text.size() && (text[j].empty() || text[j][0] == ' ' || text[j][0] == '-'))
        ++j;
      if (key == "delimiter") {
        const std::string d = scalar(value);
        if (d != " " && d != ",")
          ecsv_fail(at[i], "delimiter '" + d + "'; a space or a comma is read");
        delimiter_ = d[0];
      } else if (key == "datatype") {
        have_datatype = true;
        std::size_t k = i + 1;
        while (k < j) {
          const std::string item_line = text[k];
          const std::size_t dash = item_line.find_first_not_of(' ');
          if (dash == std::string::npos || item_line[dash] != '-') {
            ++k;
            continue;
          }
          std::vector<std::string> item{item_line.substr(dash + 1)};
          std::size_t m = k + 1;
          while (m < j) {
            const std::size_t d = text[m].find_first_not_of(' ');
            if (d != std::string::npos && d <= dash && text[m][d] == '-')
              break;
            item.push_back(text[m++]);
          }
          if (cols.size() >= fields_limit)
            ecsv_fail(at[k], "more than " + std::to_string(fields_limit) + " columns");
          cols.push_back(column_item(item, at[k]));
          k = m;
        }
      }
      i = j;
    }
    if (!have_datatype)
      ecsv_fail(at[0], "no datatype list of the columns");
    return cols;
  }

  static bool numeric_type(const std::string &t) {
    return t.compare(0, 3, "int") == 0 || t.compare(0, 4, "uint") == 0 ||
           t.compare(0, 5, "float") == 0;
  }

  // The header line must name the columns the YAML lists, in its order.
  void check_ecsv_names(const std::vector<ecsv_column> &cols,
                        const std::vector<std::string> &header, std::uint64_t line) const {
    if (cols.size() != header.size())
      throw catalogue_error(with_line(path_, line,
                                      "the header line names " + std::to_string(header.size()) +
                                          " columns, the ECSV header " +
                                          std::to_string(cols.size())));
    for (std::size_t i = 0; i < cols.size(); ++i)
      if (cols[i].name != header[i])
        throw catalogue_error(with_line(path_, line,
                                        "field " + std::to_string(i + 1) + " is '" + header[i] +
                                            "', the ECSV header's column '" + cols[i].name + "'"));
  }

  // A column taken must hold what is read of it.
  void check_ecsv_types(const std::vector<ecsv_column> &cols) const {
    auto check = [&](long k, bool name) {
      if (k < 0)
        return;
      const ecsv_column &c = cols[static_cast<std::size_t>(k)];
      const bool ok = !c.subtype && (numeric_type(c.datatype) || (name && c.datatype == "string"));
      if (!ok || (name && c.datatype.compare(0, 5, "float") == 0))
        ecsv_fail(c.line, "column '" + c.name + "' holds " + c.datatype +
                              (c.subtype ? " with a subtype (arrays or objects)" : "") + "; " +
                              (name ? "a name (string or integer)" : "a number") + " is wanted");
    };
    for (int i = 0; i < field_count; ++i)
      check(index_[i], false);
    check(name_index_, true);
  }

  const char *field_begin(std::size_t i) const {
    return (in_block_ ? data_ : text_.data()) + begins_[i];
  }
  std::size_t field_size(std::size_t i) const { return ends_[i] - begins_[i]; }

  // The next block of bytes into buf_; false at the end (of a text block: its last byte).
  bool fill() {
    if (at_end_)
      return false;
    len_ = bytes_->read(buf_.data(), buf_.size());
    data_ = buf_.data();
    pos_ = 0;
    if (len_ == 0) {
      at_end_ = true;
      return false;
    }
    return true;
  }
  int get() {
    if (pos_ == len_ && !fill())
      return EOF;
    return static_cast<unsigned char>(data_[pos_++]);
  }
  int peek() {
    const int c = get();
    if (c != EOF)
      --pos_;
    return c;
  }
  // After a CR: a CR LF pair is one line end.
  void take_lf_after_cr() {
    if (peek() == '\n')
      get();
  }

  // n bytes more of the field being read (the row's last), within the bounds on a field and a
  // row: the first byte beyond either is refused, the field's bound checked first.
  void add(const char *bytes, std::size_t n, std::uint64_t start_line, std::uint64_t quote_line) {
    const std::size_t field = text_size_ - (ends_.empty() ? 0 : ends_.back());
    const std::size_t field_room = field < field_limit ? field_limit - field : 0;
    const std::size_t row_room = row_limit - row_bytes_;
    if (n > field_room || n > row_room) {
      if (field_room <= row_room) {
        if (quote_line > 0)
          throw catalogue_error(with_line(path_, quote_line,
                                          "a quoted field that runs on past " +
                                              std::to_string(field_limit) +
                                              " bytes (its closing quote missing?)"));
        throw catalogue_error(with_line(path_, start_line,
                                        "a field longer than " + std::to_string(field_limit) +
                                            " bytes (not a CSV table?)"));
      }
      throw catalogue_error(with_line(path_, start_line,
                                      "a row longer than " + std::to_string(row_limit) + " bytes"));
    }
    if (text_size_ + n > text_.size())
      text_.resize(std::max(text_.size() * 2, text_size_ + n));
    std::memcpy(text_.data() + text_size_, bytes, n);
    text_size_ += n;
    row_bytes_ += n;
  }
  void add(int c, std::uint64_t start_line, std::uint64_t quote_line) {
    const char b = static_cast<char>(c);
    add(&b, 1, start_line, quote_line);
  }

  // The bytes of data_ from pos_ up to the first of the given three (or the end of the block)
  // go to the field; returns that byte, taken, or -1 at the end of the block.
  int run_until(char a, char b, char d, std::uint64_t start_line, std::uint64_t quote_line) {
    const char *p = data_ + pos_, *e = data_ + len_, *q = p;
    while (q < e && *q != a && *q != b && *q != d)
      ++q;
    add(p, static_cast<std::size_t>(q - p), start_line, quote_line);
    pos_ = static_cast<std::size_t>(q - data_);
    if (q == e)
      return -1;
    ++pos_;
    return static_cast<unsigned char>(*q);
  }

  // A record that is a whole line of data_, ending in LF or CR LF, with no quote or other CR: its
  // fields where they are (begins_ and ends_ into data_), cut at delimiter_. False, with nothing
  // taken, for any other.
  bool read_line_in_block(std::uint64_t start_line) {
    const char *p = data_ + pos_, *e = data_ + len_;
    const char *lf =
        static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
    if (lf == nullptr)
      return false;
    const std::size_t n = static_cast<std::size_t>(lf - p);
    const char *le = n > 0 && lf[-1] == '\r' ? lf - 1 : lf; // the line's end: its CR LF, its LF
    const std::size_t text = static_cast<std::size_t>(le - p);
    // A line no longer than a block read holds no more than a field's or a row's bound; a longer
    // one (a text block's, or the bytes of one held whole) goes the way that checks them.
    if (n > block_size)
      return false;
#if defined(__SSE2__)
    if (delimiter_ != ' ') {
      if (!split_line(p, le, start_line))
        return false;
      in_block_ = true;
      pos_ += n + 1;
      ++line_;
      return true;
    }
#endif
    if (std::memchr(p, '"', text) != nullptr || std::memchr(p, '\r', text) != nullptr)
      return false;
    for (const char *f = p;;) {
      const char *delimiter =
          static_cast<const char *>(std::memchr(f, delimiter_, static_cast<std::size_t>(le - f)));
      const char *end = delimiter != nullptr ? delimiter : le;
      if (ends_.size() >= fields_limit)
        throw catalogue_error(with_line(
            path_, start_line, "a row of more than " + std::to_string(fields_limit) + " fields"));
      begins_.push_back(static_cast<std::size_t>(f - data_));
      ends_.push_back(static_cast<std::size_t>(end - data_));
      if (delimiter == nullptr)
        break;
      f = delimiter + 1;
      if (delimiter_ == ' ') {
        // Space-delimited: a run of spaces is one delimiter, and spaces before the line end none
        // (those before its first field were passed over with the empty lines).
        while (f < le && *f == ' ')
          ++f;
        if (f == le)
          break;
      }
    }
    in_block_ = true;
    pos_ += n + 1;
    ++line_;
    return true;
  }

#if defined(__SSE2__)
  // The fields of the line [p, le) cut at delimiter_ (not a space), in one pass of 16 bytes at a
  // time where data_ holds them: false, with nothing taken, where the line holds a quote or a
  // CR. The same fields, and the same error for too many, as the memchr route above.
  bool split_line(const char *p, const char *le, std::uint64_t start_line) {
    const std::size_t taken = ends_.size();
    const char *const data_end = data_ + len_;
    const __m128i delimiter = _mm_set1_epi8(delimiter_);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    const char *f = p;
    for (const char *c = p; c < le;) {
      const std::size_t span = le - c < 16 ? static_cast<std::size_t>(le - c) : 16;
      unsigned at = 0;
      unsigned odd = 0;
      if (data_end - c >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
        const unsigned inside = span == 16 ? 0xffffu : (1u << span) - 1;
        at = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, delimiter))) & inside;
        odd = static_cast<unsigned>(_mm_movemask_epi8(
                  _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, cr)))) &
              inside;
      } else {
        for (std::size_t i = 0; i < span; ++i) {
          at |= static_cast<unsigned>(c[i] == delimiter_) << i;
          odd |= static_cast<unsigned>(c[i] == '"' || c[i] == '\r') << i;
        }
      }
      if (odd != 0) {
        begins_.resize(taken);
        ends_.resize(taken);
        return false;
      }
      for (; at != 0; at &= at - 1) {
        const char *d = c + __builtin_ctz(at);
        begins_.push_back(static_cast<std::size_t>(f - data_));
        ends_.push_back(static_cast<std::size_t>(d - data_));
        f = d + 1;
      }
      c += span;
    }
    begins_.push_back(static_cast<std::size_t>(f - data_));
    ends_.push_back(static_cast<std::size_t>(le - data_));
    if (ends_.size() - taken > fields_limit)
      throw catalogue_error(with_line(
          path_, start_line, "a row of more than " + std::to_string(fields_limit) + " fields"));
    return true;
  }
#endif

  // One record into text_, begins_ and ends_ (or only these two, when the record is a line of
  // data_); false at the end of the file. Empty lines are no records. A line ends in LF, CR LF or
  // a lone CR.
  bool read_record(std::uint64_t &start_line) {
    text_size_ = 0;
    begins_.clear();
    ends_.clear();
    in_block_ = false;
    row_bytes_ = 0;
    for (;;) { // skip empty lines
      const int c = peek();
      if (c == EOF)
        return false;
      if (c == '\n' || c == '\r') {
        get();
        if (c == '\r')
          take_lf_after_cr();
        ++line_;
        continue;
      }
      if (c == ' ' && delimiter_ == ' ') { // blanks before a space-delimited row's first field
        get();
        continue;
      }
      break;
    }
    start_line = line_;
    // A line within the block holds no more than a field's or a row's bound.
    static_assert(block_size <= field_limit && block_size <= row_limit);
    if (read_line_in_block(start_line))
      return true;
    for (;;) {
      int c = get();
      if (c == '"') {
        const std::uint64_t quote_line = line_;
        for (;;) { // a quoted field: commas and line ends are its text
          c = run_until('"', '\n', '\r', start_line, quote_line);
          if (c < 0) {
            if (!fill())
              throw catalogue_error(with_line(path_, quote_line, "quoted field not closed"));
            continue;
          }
          if (c == '"') {
            if (peek() == '"') {
              get();
              add('"', start_line, quote_line);
              continue;
            }
            break;
          }
          if (c == '\n' || (c == '\r' && peek() != '\n'))
            ++line_;
          add(c, start_line, quote_line);
        }
        c = get();
        if (c != delimiter_ && c != '\n' && c != '\r' && c != EOF)
          throw catalogue_error(with_line(path_, line_, "text after a closing quote"));
      } else if (c != delimiter_ && c != '\n' && c != '\r' && c != EOF) {
        add(c, start_line, 0);
        while ((c = run_until(delimiter_, '\n', '\r', start_line, 0)) < 0)
          if (!fill()) {
            c = EOF;
            break;
          }
      }
      if (ends_.size() >= fields_limit)
        throw catalogue_error(with_line(
            path_, start_line, "a row of more than " + std::to_string(fields_limit) + " fields"));
      begins_.push_back(ends_.empty() ? 0 : ends_.back());
      ends_.push_back(text_size_);
      if (c == ' ' && delimiter_ == ' ') {
        // Space-delimited: a run of spaces is one delimiter, and spaces before a line end none.
        while (peek() == ' ')
          get();
        const int n = peek();
        if (n == '\n' || n == '\r' || n == EOF)
          c = get();
      }
      if (c == '\r')
        take_lf_after_cr();
      if (c == '\n' || c == '\r') {
        ++line_;
        return true;
      }
      if (c == EOF)
        return true;
    }
  }

  std::unique_ptr<byte_source> bytes_;
  std::string path_;
  std::vector<char> buf_;
  const char *data_ = nullptr; // the bytes read from: buf_'s, or a text block's
  std::size_t pos_ = 0, len_ = 0;
  bool at_end_ = false;
  std::uint64_t line_ = 1;
  std::vector<char> text_ = std::vector<char>(4096); // the record's fields, one after another
  std::size_t text_size_ = 0;                        // bytes of text_ in use
  std::vector<std::size_t> begins_, ends_; // where each field of the record begins and ends
  bool in_block_ = false;                  // the fields are in data_, not in text_
  std::size_t row_bytes_ = 0;
  std::size_t header_fields_ = 0;
  long index_[field_count] = {};
  long name_index_ = -1;
  std::string prefix_;
  char delimiter_ = ','; // a space in a space-delimited ECSV table
  // Of the text blocks handed out: the tail of the last block's bytes, where the next row
  // begins; no block follows (text_done_); the read error met after the last block's bytes.
  std::vector<char> carry_;
  bool text_done_ = false;
  std::string text_error_;
  bool text_out_of_memory_ = false;
};

// Where the last row that ends within [p, p + n) ends (0: none does), as read_record cuts the
// rows of bytes that begin where a row begins. A row ends at a line end outside quotes: a LF, or
// a CR whose next byte is known and not a LF. A field is quoted when its first byte is a quote:
// the first byte of the bytes, or one after a delimiter or a line end (a space-delimited row's
// fields begin after spaces, and a quote after a comma's field's first byte is its text); its
// quotes end at one that is not doubled. Bytes that read_record refuses need no cut (the run
// stops at them); a quote or a CR as the last byte leaves the row undecided.
std::size_t last_row_end(const char *p, std::size_t n, char delimiter) {
  std::size_t cut = 0;
  std::size_t i = 0; // outside quotes
  for (;;) {
    const char *q = static_cast<const char *>(std::memchr(p + i, '"', n - i));
    std::size_t e = q != nullptr ? static_cast<std::size_t>(q - p) : n;
    // The last line end of [i, e): its last LF, or a CR after it.
    while (e > i) {
      const char *lf = static_cast<const char *>(::memrchr(p + i, '\n', e - i));
      const char *after = lf != nullptr ? lf + 1 : p + i;
      const char *cr = static_cast<const char *>(
          ::memrchr(after, '\r', static_cast<std::size_t>(p + e - after)));
      const char *last = cr != nullptr ? cr : lf;
      if (last == nullptr)
        break;
      const std::size_t at = static_cast<std::size_t>(last - p);
      if (*last == '\n' || at + 1 < n) {
        cut = at + 1;
        break;
      }
      e = at; // a CR last of all: undecided
    }
    if (q == nullptr)
      return cut;
    const std::size_t k = static_cast<std::size_t>(q - p);
    if (!(k == 0 || p[k - 1] == delimiter || p[k - 1] == '\n' || p[k - 1] == '\r')) {
      i = k + 1; // a quote in a field's text
      continue;
    }
    std::size_t j = k + 1;
    for (;;) { // a quoted field
      const char *r = static_cast<const char *>(std::memchr(p + j, '"', n - j));
      if (r == nullptr || static_cast<std::size_t>(r - p) + 1 == n)
        return cut;
      j = static_cast<std::size_t>(r - p) + 1;
      if (p[j] != '"')
        break;
      ++j;
    }
    i = j;
  }
}

// The bytes c of [p, p + n). Counted in byte-wide lanes, 16 side by side, each for at most 255
// rounds before it is added up: a compare and a subtract on 16 bytes at a time where the target
// has vectors, not the widening of every byte's count to 64 bits.
std::uint64_t count_of(const char *p, std::size_t n, char c) {
  constexpr std::size_t lanes = 16, rounds = 255;
  std::uint64_t count = 0;
  for (; n >= lanes * rounds; n -= lanes * rounds) {
    unsigned char k[lanes] = {};
    for (std::size_t r = 0; r < rounds; ++r, p += lanes)
      for (std::size_t j = 0; j < lanes; ++j)
        k[j] = static_cast<unsigned char>(k[j] + (p[j] == c));
    for (const unsigned char lane : k)
      count += lane;
  }
  for (std::size_t i = 0; i < n; ++i)
    count += p[i] == c;
  return count;
}

// The lines that [p, p + cut) ends, as read_record counts them: each LF, each CR not followed by
// a LF (of the n bytes there are; a CR last of all ends the table).
std::uint64_t lines_ended(const char *p, std::size_t cut, std::size_t n) {
  std::uint64_t lines = count_of(p, cut, '\n');
  if (const char *cr = static_cast<const char *>(std::memchr(p, '\r', cut)))
    for (std::size_t i = static_cast<std::size_t>(cr - p); i < cut; ++i)
      lines += p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n');
  return lines;
}

// Where in [p, p + n) the k-th byte c ends; n when there are fewer.
std::size_t after_kth(const char *p, std::size_t n, char c, std::size_t k) {
  std::size_t at = 0;
  for (std::size_t seen = 0; seen < k; ++seen) {
    const char *q = static_cast<const char *>(std::memchr(p + at, c, n - at));
    if (q == nullptr)
      return n;
    at = static_cast<std::size_t>(q - p) + 1;
  }
  return at;
}

// A row end at or before cut (one of last_row_end's) with at most `lines` LFs and as many CRs
// before it: bytes of many short rows in fewer rows a block. More when the first row alone
// spans more lines.
std::size_t within_lines(const char *p, std::size_t cut, char delimiter, std::size_t lines) {
  for (std::size_t k = std::max<std::size_t>(lines, 1);; k *= 2) {
    const std::size_t m = std::min(after_kth(p, cut, '\n', k), after_kth(p, cut, '\r', k));
    if (m >= cut)
      return cut;
    if (const std::size_t c = last_row_end(p, m, delimiter))
      return c;
  }
}

class csv_text_rows final : public text_rows {
public:
  explicit csv_text_rows(const csv_reader &from) : reader_(from, nullptr) {}
  void start(const text_block &block) override { reader_.start(block); }
  bool next(catalogue_row &row) override { return reader_.next(row); }

private:
  csv_reader reader_;
};

std::unique_ptr<text_rows> csv_reader::text_reader() const {
  return std::make_unique<csv_text_rows>(*this);
}

bool csv_reader::next_text_block(text_block &block, std::size_t limit, std::size_t rows) {
  block.size = 0;
  if (text_done_)
    return false;
  // After a read error: the rows read before it, then the error.
  const bool failed_before = !text_error_.empty() || text_out_of_memory_;
  if (failed_before && carry_.empty() && pos_ == len_)
    throw_text_error();
  block.line = line_;
  // The bytes held: those the reader's buffer holds still, then the tail of the last block.
  const std::size_t held = len_ - pos_ + carry_.size();
  if (block.bytes.size() < held)
    block.bytes.resize(held);
  if (len_ > pos_)
    std::memcpy(block.bytes.data(), data_ + pos_, len_ - pos_);
  if (!carry_.empty())
    std::memcpy(block.bytes.data() + (len_ - pos_), carry_.data(), carry_.size());
  block.size = held;
  pos_ = len_;
  carry_.clear();
  for (;;) {
    bool failed = failed_before;
    while (!failed && block.size < block.bytes.size() && !at_end_) {
      std::size_t k = 0;
      try {
        k = bytes_->read(block.bytes.data() + block.size, block.bytes.size() - block.size);
      } catch (const catalogue_error &e) {
        text_error_ = e.what();
        failed = true;
        break;
      } catch (const std::bad_alloc &) {
        text_out_of_memory_ = true;
        failed = true;
        break;
      }
      if (k == 0)
        at_end_ = true;
      block.size += k;
    }
    const bool whole = at_end_ && !failed; // the rest of the table is in the block
    const char *p = block.bytes.data();
    const std::size_t n = block.size;
    std::size_t cut = whole ? n : last_row_end(p, n, delimiter_);
    if (cut > 0) {
      std::uint64_t lines = lines_ended(p, cut, n);
      if (lines > rows) {
        cut = within_lines(p, cut, delimiter_, rows);
        lines = lines_ended(p, cut, n);
      }
      if (cut < n)
        carry_.assign(p + cut, p + n);
      else if (whole)
        text_done_ = true;
      line_ += lines;
      block.size = cut;
      return true;
    }
    block.size = 0;
    if (failed) // no row ends before the error
      throw_text_error();
    if (whole) { // nothing was left
      text_done_ = true;
      return false;
    }
    if (block.bytes.size() >= limit) {
      // A row longer than a block may grow: the reader reads on from its first byte.
      buf_.assign(p, p + n);
      buf_.resize(std::max(n, block_size));
      data_ = buf_.data();
      pos_ = 0;
      len_ = n;
      text_done_ = true;
      return false;
    }
    block.size = n;
    block.bytes.resize(std::min(limit, std::max<std::size_t>(2 * block.bytes.size(), 1)));
  }
}

} // namespace

std::unique_ptr<catalogue_reader> make_csv_reader(std::unique_ptr<byte_source> bytes,
                                                  const std::string &path,
                                                  const column_names &columns) {
  return std::make_unique<csv_reader>(std::move(bytes), path, columns);
}

} // namespace tavrim_prep::detail
