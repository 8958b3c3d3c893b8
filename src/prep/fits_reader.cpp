// The FITS route of the catalogue reader: the headers checked by our own parser (fits_header.h),
// then the rows read through CFITSIO.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fitsio.h>

#include "prep/catalogue_parts.h"
#include "prep/fits_header.h"

namespace tavrim_prep::detail {
namespace {

// At most this many bytes of a group of rows are held at a time (names, raw rows).
constexpr std::uint64_t group_bytes = 1 << 22;

// The library keeps its error messages in one stack for the whole process; it is emptied here so
// that they do not pile up behind a failure that is already reported.
std::string library_text(int status) {
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  fits_clear_errmsg();
  return text;
}

// A CFITSIO status in our words.
std::string status_words(int status) {
  switch (status) {
  case MEMORY_ALLOCATION:
    return "not enough memory";
  case READ_ERROR:
  case END_OF_FILE:
    return "cannot read the file (it is shorter than its header says, or it changed while it "
           "was read)";
  default:
    return "the FITS library failed (status " + std::to_string(status) + ", " +
           library_text(status) + ")";
  }
}

// What a column holds, when that is not one number a row.
std::string holds(const fits_column &c, bool ascii) {
  // The order of the tests sets the words: variable arrays and empty columns come before the type
  // letter, and the letter before the count, so that '10A' is "text" and not "10 values a row",
  // while '3E' is "3 values a row".
  if (ascii) {
    switch (c.code) {
    case 'A':
      return "text";
    case 'I':
      return "integers";
    default:
      return "real numbers";
    }
  }
  if (c.code == 'P' || c.code == 'Q')
    return "arrays of variable length";
  if (c.repeat == 0)
    return "no value (a repeat count of 0)";
  switch (c.code) {
  case 'A':
    return "text";
  case 'L':
    return "logical values";
  case 'X':
    return "bits";
  case 'C':
  case 'M':
    return "complex numbers";
  default:
    break;
  }
  if (c.repeat > 1)
    return std::to_string(c.repeat) + " values a row";
  return c.code == 'E' || c.code == 'D' ? "floating-point numbers" : "integers";
}

// One number in each row: a binary column must have a repeat count of exactly 1, so '3E' and '0J'
// are turned down although their letters are numeric.
bool is_number(const fits_column &c, bool ascii) {
  if (ascii)
    return c.code != 'A';
  return c.repeat == 1 && std::strchr("BIJKED", c.code) != nullptr;
}

// Narrower than is_number, for name columns: reals are left out because the name is built from the
// integer's exact digits.
bool is_integer(const fits_column &c, bool ascii) {
  return ascii ? c.code == 'I' : c.repeat == 1 && std::strchr("BIJK", c.code) != nullptr;
}

// True also for n = 0, as there is then no byte that is not a blank.
bool blank(const unsigned char *b, std::uint64_t n) {
  return std::all_of(b, b + n, [](unsigned char u) { return u == ' '; });
}

// Serves the table row by row but reads it in groups: fill() loads up to chunk_ rows, column by
// column, into parallel vectors, and next() hands out index at_ of each. The header check and the
// choice of columns come before the library opens anything, since the size of the mapping and of
// the groups rests on them.
class fits_reader final : public catalogue_reader {
public:
  // Takes over fd: it is closed here when the check or the choice of columns fails, and otherwise
  // in open(), because the library then reads by a descriptor of its own or from the mapping.
  fits_reader(int fd, std::string path, const column_names &columns, fits_route route)
      : path_(std::move(path)) {
    try {
      table_ = check_fits_table(fd, path_);
      choose_columns(columns);
    } catch (...) {
      ::close(fd);
      throw;
    }
    // Outside both try blocks: open() releases what it holds before it reports a failure.
    open(fd, route);
    try {
      int status = 0, type = 0;
      // Both sides count HDUs from 1 for the primary one, so the number goes over unchanged.
      fits_movabs_hdu(f_, table_.hdu, &type, &status);
      if (status != 0)
        fail(status_words(status));
      long chunk = 0;
      fits_get_rowsize(f_, &chunk, &status);
      if (status != 0)
        fail(status_words(status));
      std::uint64_t rows = static_cast<std::uint64_t>(chunk < 1 ? 1 : std::min(chunk, 4096L));
      // The widest thing that is held per row: the raw row of an ASCII table, or the name with its
      // closing zero; 1 at least, to divide by. With group_bytes = 4194304, an ASCII row of 10000
      // bytes allows 419 rows, and widths up to 1024 leave the limit of 4096 rows as it is. A row
      // wider than group_bytes is still read, one at a time.
      const std::uint64_t wide = std::max<std::uint64_t>(
          {table_.ascii ? table_.row_bytes : 0, name_is_text_ ? name_width_ + 1 : 0, 1});
      rows = std::max<std::uint64_t>(1, std::min(rows, group_bytes / wide));
      chunk_ = static_cast<std::size_t>(rows);
      // Sized once for the largest group; a shorter last group uses the front of each vector.
      for (int i = 0; i < field_count; ++i) {
        values_[i].resize(chunk_);
        states_[i].resize(chunk_);
      }
      nulls_.resize(chunk_);
      names_.resize(chunk_);
      ids_.resize(chunk_);
      unsigned_ids_.resize(chunk_);
      id_nulls_.resize(chunk_);
    } catch (const std::bad_alloc &) {
      // The destructor does not run for an object whose constructor throws, so the file and the
      // mapping are released by hand here and below.
      close_library();
      throw catalogue_error(path_ + ": not enough memory to read the table");
    } catch (...) {
      close_library();
      throw;
    }
  }
  ~fits_reader() override { close_library(); }

  bool is_fits() const override { return true; }

  bool next(catalogue_row &row) override {
    // Rows count from 1, so an empty table ends here on the first call and fill() is never asked
    // for zero rows.
    if (next_row_ > table_.rows)
      return false;
    // Both are 0 at the start, which makes the first call load a group. When fill() throws,
    // neither these nor next_row_ have moved, so the reader still stands at the same row.
    if (at_ == have_) {
      try {
        fill();
      } catch (const std::bad_alloc &) {
        throw catalogue_error(path_ + ": not enough memory to read the table");
      }
    }
    const std::size_t k = at_++;
    row.line = next_row_++;
    row.fields = row.header_fields = 0;
    row.has_epoch = col_[f_epoch] != nullptr;
    for (int i = 0; i < field_count; ++i) {
      row.present[i] = col_[i] != nullptr;
      if (col_[i] == nullptr) {
        // row.value is not written for a column that is absent; the state must be looked at first.
        row.state[i] = value_state::missing;
        continue;
      }
      row.value[i] = values_[i][k];
      row.state[i] = states_[i][k];
    }
    if (name_is_text_) {
      row.name_missing = names_[k].empty();
      row.name = row.name_missing ? std::string() : prefix_ + names_[k];
    } else {
      row.name_missing = id_nulls_[k] != 0;
      row.name = row.name_missing ? std::string()
                 : name_unsigned_ ? prefix_ + std::to_string(unsigned_ids_[k])
                                  : prefix_ + std::to_string(ids_[k]);
    }
    return true;
  }

private:
  [[noreturn]] void fail(const std::string &what) const {
    throw catalogue_error(path_ + ": " + what);
  }

  // The column of this name (FITS names match without regard to case), or null.
  const fits_column *find(const std::string &name) const {
    // The search goes on after a match so that a second column of the same name is refused instead
    // of the first being taken silently. Only names that are asked for are tested this way.
    const fits_column *found = nullptr;
    for (const fits_column &c : table_.columns) {
      if (!equal_names(c.name, name))
        continue;
      if (found != nullptr)
        fail("column '" + name + "' is there twice (columns " + std::to_string(found->number) +
             " and " + std::to_string(c.number) + ")");
      found = &c;
    }
    return found;
  }

  void choose_columns(const column_names &columns) {
    for (int i = 0; i < field_count; ++i) {
      if (columns.need[i] == column_need::unused)
        continue;
      const fits_column *c = find(columns.field[i]);
      // An optional column that is not there leaves a null in col_, which next() reports as a
      // missing value. The epoch has a second switch, epoch_required, that makes it mandatory as
      // well.
      if (c == nullptr &&
          (columns.need[i] == column_need::required || (i == f_epoch && columns.epoch_required)))
        fail("no column '" + columns.field[i] + "' in the table");
      if (c != nullptr && !is_number(*c, table_.ascii))
        fail("column '" + c->name + "' holds " + holds(*c, table_.ascii) + " (TFORM" +
             std::to_string(c->number) + " '" + c->form + "'); a number is wanted");
      col_[i] = c;
    }
    if (!columns.name.empty()) {
      // A name column that was asked for has no fallback; designation and then source_id are tried
      // only when none was given.
      name_ = find(columns.name);
      prefix_ = columns.name_prefix;
      if (name_ == nullptr)
        fail("no column '" + columns.name + "' in the table");
    } else if ((name_ = find("designation")) != nullptr) {
      prefix_ = columns.name_prefix;
    } else if ((name_ = find("source_id")) != nullptr) {
      // A bare source_id is only digits, so it gets a default prefix: 123 becomes "Gaia_DR3_123".
      // A prefix that was set, even to nothing, takes its place.
      prefix_ = columns.name_prefix_set ? columns.name_prefix : "Gaia_DR3_";
    } else {
      fail("no name column: designation or source_id (--name COLUMN names another)");
    }
    const fits_column &n = *name_;
    // A binary text column with a repeat count of 0 is not text here; it falls to the integer test
    // below and is refused there as holding no value.
    name_is_text_ = n.code == 'A' && (table_.ascii || n.repeat > 0);
    if (name_is_text_) {
      // In a binary table the repeat count of an 'A' column is its number of characters; an ASCII
      // table gives the field's width.
      name_width_ = table_.ascii ? n.width : n.repeat;
      return;
    }
    const std::string form = " (TFORM" + std::to_string(n.number) + " '" + n.form + "')";
    if (!is_integer(n, table_.ascii))
      fail("name column '" + n.name + "' holds " + holds(n, table_.ascii) + form +
           "; text or an integer is wanted");
    // An integer name: unscaled, or the offset that makes an unsigned integer of the column's
    // width (2^63 for K, 2^31 for J, 2^15 for I; -128 makes B signed).
    const double offset = n.code == 'K'   ? 9223372036854775808.0
                          : n.code == 'J' ? 2147483648.0
                          : n.code == 'I' ? 32768.0
                          : n.code == 'B' ? -128.0
                                          : 0.0;
    if (n.scale != 1 || (n.zero != 0 && (table_.ascii || n.zero != offset)))
      fail("name column '" + n.name + "' is scaled (TSCAL" + std::to_string(n.number) + ", TZERO" +
           std::to_string(n.number) + ")" + form + "; an unscaled integer is wanted");
    name_unsigned_ = !table_.ascii && n.code == 'K' && n.zero != 0;
  }

  void open(int fd, fits_route route) {
    int status = 0;
    struct stat own, named;
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    // The name serves when it leads to the very file: no /proc, or another file there, and the
    // mapping is used.
    const bool by_name = route == fits_route::descriptor_name ||
                         (route == fits_route::automatic && ::fstat(fd, &own) == 0 &&
                          ::stat(name.c_str(), &named) == 0 && own.st_dev == named.st_dev &&
                          own.st_ino == named.st_ino);
    if (by_name) {
      // This call takes the name literally, without the library's extended file name syntax. It
      // must come before the close, since the name exists only while fd is open.
      fits_open_diskfile(&f_, name.c_str(), READONLY, &status);
      ::close(fd);
    } else {
      map_bytes_ = static_cast<std::size_t>(table_.data_start + table_.row_bytes * table_.rows +
                                            table_.heap_bytes);
      // The outer remainder leaves an exact multiple alone: 5000 bytes become 5000 + 760 = 5760,
      // and 5760 stays 5760 instead of growing by a whole block.
      map_bytes_ += (2880 - map_bytes_ % 2880) % 2880; // the header's check: all in the file
      void *p = ::mmap(nullptr, map_bytes_, PROT_READ, MAP_PRIVATE, fd, 0);
      // Saved at once, as close() may overwrite errno.
      const int code = errno;
      ::close(fd);
      if (p == MAP_FAILED)
        fail(std::string("cannot map the file: ") + std::strerror(code));
      // Stored before the library is called, so that close_library() unmaps it if the open fails.
      map_ = p;
      std::size_t size = map_bytes_;
      // A plain name: brackets in the file's own name mean nothing here.
      fits_open_memfile(&f_, "catalogue", READONLY, &map_, &size, 0, nullptr, &status);
    }
    if (status != 0) {
      // There is no open file to close after a failure; with a null here close_library() only
      // drops the mapping.
      f_ = nullptr;
      close_library();
      fail("cannot open the FITS file: " + status_words(status));
    }
  }

  // Can be called again without harm, as each handle is set to null once released. The file is
  // closed before the unmapping because the library's view of it is that memory.
  void close_library() {
    if (f_ != nullptr) {
      int s = 0;
      fits_close_file(f_, &s);
      fits_clear_errmsg();
      f_ = nullptr;
    }
    if (map_ != nullptr) {
      ::munmap(map_, map_bytes_);
      map_ = nullptr;
    }
  }

  // Needs n of at least 1: first 4097 and n 4096 give "rows 4097 to 8192".
  std::string rows_text(std::uint64_t first, std::uint64_t n) const {
    return n == 1 ? "row " + std::to_string(first)
                  : "rows " + std::to_string(first) + " to " + std::to_string(first + n - 1);
  }

  // One numeric column's values for n rows from first into values_[i], states_[i].
  void read_numbers(int i, std::uint64_t first, std::size_t n) {
    const fits_column &c = *col_[i];
    int status = 0, any = 0;
    fits_read_colnull(f_, TDOUBLE, c.number, static_cast<LONGLONG>(first), 1,
                      static_cast<LONGLONG>(n), values_[i].data(), nulls_.data(), &any, &status);
    if (status == 0) {
      for (std::size_t k = 0; k < n; ++k)
        states_[i][k] = nulls_[k] ? value_state::missing : value_state::ok;
      // An unscaled 32-bit float: the number its shortest text gives, as any text of the table.
      if (!table_.ascii && c.code == 'E' && c.scale == 1 && c.zero == 0)
        for (std::size_t k = 0; k < n; ++k)
          values_[i][k] = float_as_text(static_cast<float>(values_[i][k]));
      return;
    }
    // Only a field of an ASCII table that does not convert is forgiven; any other status ends the
    // reading with an error.
    if (!table_.ascii || (status != BAD_C2D && status != BAD_C2I))
      fail(rows_text(first, n) + ", column '" + c.name + "': " + status_words(status));
    // An ASCII table's field that is not a number: that row's value alone.
    fits_clear_errmsg();
    // The group is read again one row at a time, because the failed call does not tell which rows
    // are bad. Groups without a bad field do not pay for this.
    for (std::size_t k = 0; k < n; ++k) {
      // Reset for each row: the library's calls do nothing when they are handed a status that is
      // already an error.
      status = 0;
      char null = 0;
      fits_read_colnull(f_, TDOUBLE, c.number, static_cast<LONGLONG>(first + k), 1, 1,
                        &values_[i][k], &null, &any, &status);
      if (status == BAD_C2D || status == BAD_C2I) {
        fits_clear_errmsg();
        states_[i][k] = value_state::not_number;
      } else if (status != 0) {
        fail(rows_text(first + k, 1) + ", column '" + c.name + "': " + status_words(status));
      } else {
        states_[i][k] = null ? value_state::missing : value_state::ok;
      }
    }
  }

  void fill() {
    // At least 1, as next() has checked next_row_. A table of 10000 rows in groups of 4096 is read
    // as 4096, 4096 and 1808.
    const std::uint64_t left = table_.rows - next_row_ + 1;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_));
    for (int i = 0; i < field_count; ++i)
      if (col_[i] != nullptr)
        read_numbers(i, next_row_, n);
    int status = 0, any = 0;
    if (table_.ascii) {
      // The library reads a blank field of an ASCII table as 0: it is a missing value.
      raw_.resize(n * table_.row_bytes);
      fits_read_tblbytes(f_, static_cast<LONGLONG>(next_row_), 1,
                         static_cast<LONGLONG>(raw_.size()), raw_.data(), &status);
      if (status != 0)
        fail(rows_text(next_row_, n) + ": " + status_words(status));
      // Runs after read_numbers(), whose states it overrides: there a blank field may already
      // stand as ok with the value 0.
      for (int i = 0; i < field_count; ++i) {
        if (col_[i] == nullptr)
          continue;
        for (std::size_t k = 0; k < n; ++k) {
          // Row k begins k * row_bytes into the group, and start counts from 0: with rows of 80
          // bytes and start 10, the field of k = 2 begins at byte 170.
          const unsigned char *b = raw_.data() + k * table_.row_bytes + col_[i]->start;
          if (blank(b, col_[i]->width))
            states_[i][k] = value_state::missing;
        }
      }
    }
    const std::string where = ", column '" + name_->name + "': ";
    if (name_is_text_) {
      // One slot per row, a byte longer than the text for its closing zero. ptrs points into
      // store_, so store_ must not be resized until the names are copied out.
      store_.assign(n * (name_width_ + 1), '\0');
      std::vector<char *> ptrs(n);
      for (std::size_t k = 0; k < n; ++k)
        ptrs[k] = store_.data() + k * (name_width_ + 1);
      char empty[] = "";
      fits_read_col_str(f_, name_->number, static_cast<LONGLONG>(next_row_), 1,
                        static_cast<LONGLONG>(n), empty, ptrs.data(), &any, &status);
      if (status != 0)
        fail(rows_text(next_row_, n) + where + status_words(status));
      // Trailing blanks are no part of a FITS string; the library leaves one of a blank field.
      for (std::size_t k = 0; k < n; ++k) {
        // Bounded by the width. Leading blanks are kept; a field of blanks alone shrinks to an
        // empty name, which next() reports as missing.
        std::size_t len = ::strnlen(ptrs[k], name_width_);
        while (len > 0 && ptrs[k][len - 1] == ' ')
          --len;
        names_[k].assign(ptrs[k], len);
      }
    } else if (name_unsigned_) {
      fits_read_colnull(f_, TULONGLONG, name_->number, static_cast<LONGLONG>(next_row_), 1,
                        static_cast<LONGLONG>(n), unsigned_ids_.data(), id_nulls_.data(), &any,
                        &status);
    } else {
      fits_read_colnull(f_, TLONGLONG, name_->number, static_cast<LONGLONG>(next_row_), 1,
                        static_cast<LONGLONG>(n), ids_.data(), id_nulls_.data(), &any, &status);
    }
    if (status == BAD_C2I || status == BAD_C2D) {
      // An ASCII table's integer name that is not an integer: a missing name.
      fits_clear_errmsg();
      // As in read_numbers(), the group is read again row by row to find the bad ones.
      for (std::size_t k = 0; k < n; ++k) {
        status = 0;
        fits_read_colnull(f_, TLONGLONG, name_->number, static_cast<LONGLONG>(next_row_ + k), 1, 1,
                          &ids_[k], &id_nulls_[k], &any, &status);
        if (status == BAD_C2I || status == BAD_C2D) {
          fits_clear_errmsg();
          id_nulls_[k] = 1;
          // Without this a bad name in the last row would leave its status behind and be reported
          // as a failure after the loop.
          status = 0;
        } else if (status != 0) {
          // Keeps the status, so that the check after the loop reports it.
          break;
        }
      }
    }
    if (status != 0)
      fail(rows_text(next_row_, n) + where + status_words(status));
    // Without this a blank integer name would pass as the number 0 and give a name such as
    // "Gaia_DR3_0". raw_ still holds the rows of this group from above.
    if (table_.ascii && !name_is_text_)
      for (std::size_t k = 0; k < n; ++k)
        if (blank(raw_.data() + k * table_.row_bytes + name_->start, name_->width))
          id_nulls_[k] = 1;
    // Set last, when every column of the group has been read.
    have_ = n;
    at_ = 0;
  }

  std::string path_;
  fits_table table_;
  fitsfile *f_ = nullptr;
  void *map_ = nullptr;
  std::size_t map_bytes_ = 0;
  // The table row that next() returns next, from 1; when fill() is called it is also the first row
  // of the new group.
  std::uint64_t next_row_ = 1;
  std::size_t chunk_ = 1;
  // These and name_ point into table_.columns, so that vector must not change once the columns are
  // chosen.
  const fits_column *col_[field_count] = {};
  const fits_column *name_ = nullptr;
  bool name_is_text_ = false, name_unsigned_ = false;
  std::size_t name_width_ = 0;
  std::string prefix_;
  std::vector<double> values_[field_count];
  std::vector<value_state> states_[field_count];
  // Scratch for the column being read: read_numbers() turns it into states before the next column
  // overwrites it.
  std::vector<char> nulls_;
  std::vector<std::string> names_;
  std::vector<char> store_;
  std::vector<unsigned char> raw_;
  std::vector<LONGLONG> ids_;
  std::vector<ULONGLONG> unsigned_ids_;
  // Flags of the integer names, filled for both the signed and the unsigned route; text names show
  // a missing name by being empty.
  std::vector<char> id_nulls_;
  std::size_t at_ = 0, have_ = 0;
};

} // namespace

// Catches the memory failures that the constructor lets through, such as one in the header check,
// so that they too reach the caller as a catalogue_error with the path.
std::unique_ptr<catalogue_reader> make_fits_reader_by(int fd, const std::string &path,
                                                      const column_names &columns,
                                                      fits_route route) {
  try {
    return std::make_unique<fits_reader>(fd, path, columns, route);
  } catch (const std::bad_alloc &) {
    throw catalogue_error(path + ": not enough memory to read the table");
  }
}

std::unique_ptr<catalogue_reader> make_fits_reader(int fd, const std::string &path,
                                                   const column_names &columns) {
  return make_fits_reader_by(fd, path, columns, fits_route::automatic);
}

} // namespace tavrim_prep::detail
