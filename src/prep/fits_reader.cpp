// The FITS route of the catalogue reader, through CFITSIO.
#include <string>
#include <unistd.h>
#include <vector>

#include <fitsio.h>

#include "prep/catalogue_parts.h"

namespace tavrim_prep::detail {
namespace {

// --- FITS --------------------------------------------------------------------------------

std::string fits_message(int status) {
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  fits_clear_errmsg();
  return text;
}

class fits_reader final : public catalogue_reader {
public:
  fits_reader(int fd, std::string path, const column_names &columns) : path_(std::move(path)) {
    int status = 0;
    // Opened through the descriptor, by a name that the library takes as it stands.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    const int opened = fits_open_diskfile(&f_, name.c_str(), READONLY, &status);
    ::close(fd);
    if (opened == 0)
      fits_movabs_hdu(f_, 1, nullptr, &status);
    if (opened == 0 && status == 0) {
      // The first table, as fits_open_table finds it.
      int type = IMAGE_HDU;
      while (status == 0 && type == IMAGE_HDU)
        fits_movrel_hdu(f_, 1, &type, &status);
    }
    if (status != 0) {
      if (opened == 0) {
        int s = 0;
        fits_close_file(f_, &s);
      }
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

std::unique_ptr<catalogue_reader> make_fits_reader(int fd, const std::string &path,
                                                   const column_names &columns) {
  return std::make_unique<fits_reader>(fd, path, columns);
}

} // namespace tavrim_prep::detail
