#include "prep/catalogue.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fitsio.h>

namespace tavrim_prep {
namespace {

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

// --- CSV ---------------------------------------------------------------------------------

class csv_reader final : public catalogue_reader {
public:
  csv_reader(std::FILE *f, std::string path, const column_names &columns)
      : f_(f), path_(std::move(path)), buf_(1 << 16) {
    std::uint64_t start = 0;
    if (!read_record(start))
      throw catalogue_error(path_ + ": no header line (the file is empty)");
    std::vector<std::string> header = fields_;
    if (!header.empty() && header[0].compare(0, 3, "\xEF\xBB\xBF") == 0)
      header[0].erase(0, 3); // a UTF-8 byte order mark
    header_fields_ = header.size();
    auto find = [&](const std::string &name) -> long {
      for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name)
          return static_cast<long>(i);
      return -1;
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
  ~csv_reader() override { std::fclose(f_); }

  bool is_fits() const override { return false; }

  bool next(catalogue_row &row) override {
    std::uint64_t start = 0;
    if (!read_record(start))
      return false;
    row.line = start;
    row.fields = fields_.size();
    row.header_fields = header_fields_;
    row.has_epoch = index_[f_epoch] >= 0;
    for (int i = 0; i < field_count; ++i) {
      const long k = index_[i];
      if (k < 0 || static_cast<std::size_t>(k) >= fields_.size()) {
        row.state[i] = value_state::missing;
        continue;
      }
      const std::string &t = fields_[static_cast<std::size_t>(k)];
      row.state[i] = parse_number(t.data(), t.data() + t.size(), row.value[i]);
    }
    const std::size_t n = static_cast<std::size_t>(name_index_);
    if (n >= fields_.size() || fields_[n].empty() ||
        is_null_text(fields_[n].data(), fields_[n].data() + fields_[n].size())) {
      row.name_missing = true;
      row.name.clear();
    } else {
      row.name_missing = false;
      row.name = prefix_;
      row.name += fields_[n];
    }
    return true;
  }

private:
  int get() {
    if (pos_ == len_) {
      if (at_end_)
        return EOF;
      len_ = std::fread(buf_.data(), 1, buf_.size(), f_);
      pos_ = 0;
      if (len_ == 0) {
        if (std::ferror(f_))
          throw catalogue_error(
              with_line(path_, line_, std::string("read error: ") + std::strerror(errno)));
        at_end_ = true;
        return EOF;
      }
    }
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  int peek() {
    const int c = get();
    if (c != EOF)
      --pos_;
    return c;
  }

  // One record into fields_; false at the end of the file. Empty lines are no records.
  bool read_record(std::uint64_t &start_line) {
    fields_.clear();
    std::string field;
    for (;;) { // skip empty lines
      const int c = peek();
      if (c == EOF)
        return false;
      if (c == '\n') {
        get();
        ++line_;
        continue;
      }
      if (c == '\r') {
        get();
        if (peek() == '\n') {
          get();
          ++line_;
          continue;
        }
        field += '\r';
      }
      break;
    }
    start_line = line_;
    for (;;) {
      int c = get();
      if (c == '"' && field.empty()) {
        const std::uint64_t quote_line = line_;
        for (;;) { // a quoted field
          c = get();
          if (c == EOF)
            throw catalogue_error(with_line(path_, quote_line, "quoted field not closed"));
          if (c == '"') {
            if (peek() == '"') {
              get();
              field += '"';
              continue;
            }
            break;
          }
          if (c == '\n')
            ++line_;
          field += static_cast<char>(c);
        }
        c = get();
        if (c == '\r' && peek() == '\n')
          c = get();
        if (c != ',' && c != '\n' && c != EOF)
          throw catalogue_error(with_line(path_, line_, "text after a closing quote"));
      } else {
        while (c != ',' && c != '\n' && c != EOF) {
          if (c == '\r' && peek() == '\n') {
            c = get();
            break;
          }
          field += static_cast<char>(c);
          c = get();
        }
      }
      fields_.push_back(field);
      field.clear();
      if (c == '\n') {
        ++line_;
        return true;
      }
      if (c == EOF)
        return true;
    }
  }

  std::FILE *f_;
  std::string path_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool at_end_ = false;
  std::uint64_t line_ = 1;
  std::vector<std::string> fields_;
  std::size_t header_fields_ = 0;
  long index_[field_count] = {};
  long name_index_ = -1;
  std::string prefix_;
};

// --- FITS --------------------------------------------------------------------------------

std::string fits_message(int status) {
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  fits_clear_errmsg();
  return text;
}

class fits_reader final : public catalogue_reader {
public:
  fits_reader(std::string path, const column_names &columns) : path_(std::move(path)) {
    int status = 0;
    if (fits_open_table(&f_, path_.c_str(), READONLY, &status) != 0) {
      f_ = nullptr;
      throw catalogue_error(path_ + ": not a FITS table: " + fits_message(status));
    }
    try {
      fits_get_num_rowsll(f_, &rows_, &status);
      long chunk = 0;
      fits_get_rowsize(f_, &chunk, &status);
      check(status);
      chunk_ = chunk < 1 ? 1 : (chunk > 4096 ? 4096 : chunk);
      for (int i = 0; i < field_count; ++i) {
        col_[i] = find(columns.field[i]);
        if (col_[i] == 0 && (i != f_epoch || columns.epoch_required))
          throw catalogue_error(path_ + ": no column '" + columns.field[i] + "' in the table");
        values_[i].resize(static_cast<std::size_t>(chunk_));
        nulls_[i].resize(static_cast<std::size_t>(chunk_));
      }
      if (!columns.name.empty()) {
        name_col_ = find(columns.name);
        prefix_ = columns.name_prefix;
        if (name_col_ == 0)
          throw catalogue_error(path_ + ": no column '" + columns.name + "' in the table");
      } else if ((name_col_ = find("designation")) != 0) {
        prefix_ = columns.name_prefix;
      } else if ((name_col_ = find("source_id")) != 0) {
        prefix_ = columns.name_prefix_set ? columns.name_prefix : "Gaia_DR3_";
      } else {
        throw catalogue_error(path_ +
                              ": no name column: designation or source_id (--name COLUMN names "
                              "another)");
      }
      int type = 0;
      LONGLONG repeat = 0, width = 0;
      fits_get_eqcoltypell(f_, name_col_, &type, &repeat, &width, &status);
      check(status);
      name_is_text_ = type == TSTRING;
      name_width_ = static_cast<std::size_t>(name_is_text_ ? repeat : 0);
      names_.resize(static_cast<std::size_t>(chunk_));
      ids_.resize(static_cast<std::size_t>(chunk_));
      id_nulls_.resize(static_cast<std::size_t>(chunk_));
    } catch (...) {
      int s = 0;
      fits_close_file(f_, &s);
      throw;
    }
  }
  ~fits_reader() override {
    int s = 0;
    fits_close_file(f_, &s);
  }

  bool is_fits() const override { return true; }

  bool next(catalogue_row &row) override {
    if (next_row_ > rows_)
      return false;
    if (at_ == have_)
      fill();
    const std::size_t k = at_++;
    row.line = static_cast<std::uint64_t>(next_row_++);
    row.fields = row.header_fields = 0;
    row.has_epoch = col_[f_epoch] != 0;
    for (int i = 0; i < field_count; ++i) {
      if (col_[i] == 0) {
        row.state[i] = value_state::missing;
        continue;
      }
      row.value[i] = values_[i][k];
      row.state[i] = nulls_[i][k] ? value_state::missing : value_state::ok;
    }
    if (name_is_text_) {
      row.name_missing = names_[k].empty();
      row.name = row.name_missing ? std::string() : prefix_ + names_[k];
    } else {
      row.name_missing = id_nulls_[k] != 0;
      row.name = row.name_missing ? std::string() : prefix_ + std::to_string(ids_[k]);
    }
    return true;
  }

private:
  void check(int status) const {
    if (status != 0)
      throw catalogue_error(path_ + ": " + fits_message(status));
  }
  int find(const std::string &name) {
    int status = 0, col = 0;
    fits_get_colnum(f_, CASEINSEN, const_cast<char *>(name.c_str()), &col, &status);
    if (status == COL_NOT_FOUND || status == COL_NOT_UNIQUE) {
      fits_clear_errmsg();
      return status == COL_NOT_FOUND ? 0 : col;
    }
    check(status);
    return col;
  }
  void fill() {
    const LONGLONG left = rows_ - next_row_ + 1;
    const LONGLONG n = left < chunk_ ? left : chunk_;
    int status = 0, any = 0;
    for (int i = 0; i < field_count; ++i) {
      if (col_[i] == 0)
        continue;
      fits_read_colnull(f_, TDOUBLE, col_[i], next_row_, 1, n, values_[i].data(), nulls_[i].data(),
                        &any, &status);
      check(status);
    }
    if (name_is_text_) {
      std::vector<std::vector<char>> store(static_cast<std::size_t>(n),
                                           std::vector<char>(name_width_ + 1));
      std::vector<char *> ptrs(static_cast<std::size_t>(n));
      for (std::size_t i = 0; i < ptrs.size(); ++i)
        ptrs[i] = store[i].data();
      char empty[] = "";
      fits_read_col_str(f_, name_col_, next_row_, 1, n, empty, ptrs.data(), &any, &status);
      check(status);
      for (std::size_t i = 0; i < ptrs.size(); ++i)
        names_[i] = ptrs[i];
    } else {
      fits_read_colnull(f_, TLONGLONG, name_col_, next_row_, 1, n, ids_.data(), id_nulls_.data(),
                        &any, &status);
      check(status);
    }
    have_ = static_cast<std::size_t>(n);
    at_ = 0;
  }

  std::string path_;
  fitsfile *f_ = nullptr;
  LONGLONG rows_ = 0, next_row_ = 1, chunk_ = 1;
  int col_[field_count] = {};
  int name_col_ = 0;
  bool name_is_text_ = false;
  std::size_t name_width_ = 0;
  std::string prefix_;
  std::vector<double> values_[field_count];
  std::vector<char> nulls_[field_count];
  std::vector<std::string> names_;
  std::vector<LONGLONG> ids_;
  std::vector<char> id_nulls_;
  std::size_t at_ = 0, have_ = 0;
};

} // namespace

value_state parse_number(const char *begin, const char *end, double &value) {
  while (begin < end && (*begin == ' ' || *begin == '\t'))
    ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
    --end;
  if (begin == end || is_null_text(begin, end))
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

std::unique_ptr<catalogue_reader> open_catalogue(const std::string &path,
                                                 const column_names &columns) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    throw catalogue_error(path + ": cannot open: " + std::strerror(errno));
  char magic[9] = {};
  const std::size_t n = std::fread(magic, 1, sizeof magic, f);
  if (n == sizeof magic && std::memcmp(magic, "SIMPLE  =", 9) == 0) {
    std::fclose(f);
    return std::make_unique<fits_reader>(path, columns);
  }
  std::rewind(f);
  try {
    return std::make_unique<csv_reader>(f, path, columns);
  } catch (...) {
    std::fclose(f); // the reader's destructor did not run
    throw;
  }
}

} // namespace tavrim_prep
