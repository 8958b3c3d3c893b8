// The CSV route of the catalogue reader.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "prep/catalogue_parts.h"

namespace tavrim_prep::detail {
namespace {

// Bounds on what one row may hold. Catalogue rows are a few KB (a whole Gaia source row of 152
// columns under 3 KB), the longest name taken is 255 bytes; within these bounds a row holds at
// most a few MB, so that a quote never closed or a file that is no text ends with a message
// naming its line, not with all the file in memory.
constexpr std::size_t field_limit = std::size_t{1} << 20; // bytes of one field
constexpr std::size_t row_limit = std::size_t{4} << 20;   // bytes of all a row's fields
constexpr std::size_t fields_limit = 65536;               // fields of one row
constexpr std::size_t block_size = std::size_t{1} << 16;  // bytes read at a time

class csv_reader final : public catalogue_reader {
public:
  csv_reader(std::unique_ptr<byte_source> bytes, std::string path, const column_names &columns)
      : bytes_(std::move(bytes)), path_(std::move(path)), buf_(block_size) {
    if (bytes_->sniff(3) == "\xEF\xBB\xBF") { // a UTF-8 byte order mark: no part of the header
      char bom[3];
      for (std::size_t k = 0; k < sizeof bom;)
        k += bytes_->read(bom + k, sizeof bom - k);
    }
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
    // A column the run takes must be there once: in a joined table with two of them, which is
    // meant is not for the reader to guess.
    auto find = [&](const std::string &name) -> long {
      long at = -1;
      for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] != name)
          continue;
        if (at >= 0)
          throw catalogue_error(with_line(path_, start,
                                          "column '" + name + "' twice in the header (fields " +
                                              std::to_string(at + 1) + " and " +
                                              std::to_string(i + 1) + ")"));
        at = static_cast<long>(i);
      }
      return at;
    };
    static const char *const options[field_count] = {
        "--ra", "--dec", "--parallax", "--pmra", "--pmdec", "--radial-velocity", "--epoch-column"};
    for (int i = 0; i < field_count; ++i) {
      index_[i] = find(columns.field[i]);
      if (index_[i] < 0 && (i != f_epoch || columns.epoch_required))
        throw catalogue_error(with_line(path_, 1,
                                        "no column '" + columns.field[i] + "' in the header (" +
                                            options[i] + " COLUMN names another)"));
    }
    if (!columns.name.empty()) {
      name_index_ = find(columns.name);
      prefix_ = columns.name_prefix;
      if (name_index_ < 0)
        throw catalogue_error(
            with_line(path_, 1, "no column '" + columns.name + "' in the header"));
    } else if ((name_index_ = find("designation")) >= 0) {
      prefix_ = columns.name_prefix;
    } else if ((name_index_ = find("source_id")) >= 0) {
      prefix_ = columns.name_prefix_set ? columns.name_prefix : "Gaia_DR3_";
    } else {
      throw catalogue_error(with_line(
          path_, 1, "no name column: designation or source_id (--name COLUMN names another)"));
    }
  }

  bool is_fits() const override { return false; }

  bool next(catalogue_row &row) override {
    if (!next_unparsed(row))
      return false;
    parse_fields(row);
    return true;
  }

  bool next_unparsed(catalogue_row &row) override {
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
      if (k < 0 || static_cast<std::size_t>(k) >= fields) {
        row.state[i] = value_state::missing;
        continue;
      }
      row.text_at[i] = static_cast<std::uint32_t>(row.text.size());
      row.text_size[i] = static_cast<std::uint32_t>(field_size(static_cast<std::size_t>(k)));
      row.text.append(field_begin(static_cast<std::size_t>(k)), row.text_size[i]);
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

private:
  const char *field_begin(std::size_t i) const {
    return (in_block_ ? buf_.data() : text_.data()) + begins_[i];
  }
  std::size_t field_size(std::size_t i) const { return ends_[i] - begins_[i]; }

  // The next block of bytes into buf_; false at the end.
  bool fill() {
    if (at_end_)
      return false;
    len_ = bytes_->read(buf_.data(), buf_.size());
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
    return static_cast<unsigned char>(buf_[pos_++]);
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

  // The bytes of buf_ from pos_ up to the first of the given three (or the end of the block)
  // go to the field; returns that byte, taken, or -1 at the end of the block.
  int run_until(char a, char b, char d, std::uint64_t start_line, std::uint64_t quote_line) {
    const char *p = buf_.data() + pos_, *e = buf_.data() + len_, *q = p;
    while (q < e && *q != a && *q != b && *q != d)
      ++q;
    add(p, static_cast<std::size_t>(q - p), start_line, quote_line);
    pos_ = static_cast<std::size_t>(q - buf_.data());
    if (q == e)
      return -1;
    ++pos_;
    return static_cast<unsigned char>(*q);
  }

  // A record that is a whole line of buf_, ending in LF, with no quote or CR: its fields where
  // they are (begins_ and ends_ into buf_). False, with nothing taken, for any other.
  bool read_line_in_block(std::uint64_t start_line) {
    const char *p = buf_.data() + pos_, *e = buf_.data() + len_;
    const char *lf =
        static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
    if (lf == nullptr)
      return false;
    const std::size_t n = static_cast<std::size_t>(lf - p);
    if (std::memchr(p, '"', n) != nullptr || std::memchr(p, '\r', n) != nullptr)
      return false;
    for (const char *f = p;;) {
      const char *comma =
          static_cast<const char *>(std::memchr(f, ',', static_cast<std::size_t>(lf - f)));
      const char *end = comma != nullptr ? comma : lf;
      if (ends_.size() >= fields_limit)
        throw catalogue_error(with_line(
            path_, start_line, "a row of more than " + std::to_string(fields_limit) + " fields"));
      begins_.push_back(static_cast<std::size_t>(f - buf_.data()));
      ends_.push_back(static_cast<std::size_t>(end - buf_.data()));
      if (comma == nullptr)
        break;
      f = comma + 1;
    }
    in_block_ = true;
    pos_ += n + 1;
    ++line_;
    return true;
  }

  // One record into text_, begins_ and ends_ (or only these two, when the record is a line of
  // buf_); false at the end of the file. Empty lines are no records. A line ends in LF, CR LF or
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
        if (c != ',' && c != '\n' && c != '\r' && c != EOF)
          throw catalogue_error(with_line(path_, line_, "text after a closing quote"));
      } else if (c != ',' && c != '\n' && c != '\r' && c != EOF) {
        add(c, start_line, 0);
        while ((c = run_until(',', '\n', '\r', start_line, 0)) < 0)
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
  std::size_t pos_ = 0, len_ = 0;
  bool at_end_ = false;
  std::uint64_t line_ = 1;
  std::vector<char> text_ = std::vector<char>(4096); // the record's fields, one after another
  std::size_t text_size_ = 0;                        // bytes of text_ in use
  std::vector<std::size_t> begins_, ends_; // where each field of the record begins and ends
  bool in_block_ = false; // the fields are in buf_, not in text_                    // where each
                          // field of text_ ends
  std::size_t row_bytes_ = 0;
  std::size_t header_fields_ = 0;
  long index_[field_count] = {};
  long name_index_ = -1;
  std::string prefix_;
};

} // namespace

std::unique_ptr<catalogue_reader> make_csv_reader(std::unique_ptr<byte_source> bytes,
                                                  const std::string &path,
                                                  const column_names &columns) {
  return std::make_unique<csv_reader>(std::move(bytes), path, columns);
}

} // namespace tavrim_prep::detail
