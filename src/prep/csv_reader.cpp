// The CSV route of the catalogue reader.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "prep/catalogue_parts.h"

namespace tavrim_prep::detail {
namespace {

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

} // namespace

std::unique_ptr<catalogue_reader> make_csv_reader(std::FILE *f, const std::string &path,
                                                  const column_names &columns) {
  return std::make_unique<csv_reader>(f, path, columns);
}

} // namespace tavrim_prep::detail
