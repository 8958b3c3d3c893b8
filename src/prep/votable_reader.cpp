// The VOTable route of the catalogue reader. The XML goes through expat's streaming parser in
// blocks; the rows of the first TABLE are made as their TRs (TABLEDATA) or their bytes (the base64
// STREAM of BINARY or BINARY2) come, and queued until next() takes them, so that memory stays flat
// in the number of rows. Expat's handlers are C callbacks: a fault found in one is kept, the
// parser stopped, and the fault thrown once the parser has returned.
#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "prep/catalogue_parts.h"

namespace tavrim_prep::detail {
namespace {

// The element types a FIELD may declare. Only integers, floats and doubles can be read as values,
// and integers and text as names; the others are needed so that a binary row can be stepped over
// by their size.
enum class vtype {
  boolean,
  bit,
  unsigned_byte,
  short_int,
  int_,
  long_int,
  char_,
  unicode_char,
  float_,
  double_,
  float_complex,
  double_complex
};

struct vtype_name {
  const char *name;
  vtype type;
  std::size_t size; // bytes of one element in a binary stream (bit: 0, see element_bytes)
};
constexpr vtype_name vtypes[] = {{"boolean", vtype::boolean, 1},
                                 {"bit", vtype::bit, 0},
                                 {"unsignedByte", vtype::unsigned_byte, 1},
                                 {"short", vtype::short_int, 2},
                                 {"int", vtype::int_, 4},
                                 {"long", vtype::long_int, 8},
                                 {"char", vtype::char_, 1},
                                 {"unicodeChar", vtype::unicode_char, 2},
                                 {"float", vtype::float_, 4},
                                 {"double", vtype::double_, 8},
                                 {"floatComplex", vtype::float_complex, 8},
                                 {"doubleComplex", vtype::double_complex, 16}};

// One FIELD of the table, in the order of the columns. size and count together give its width in a
// binary row; the null members come from a VALUES element, if it has one, and are used for both
// the text and the binary rows.
struct vfield {
  std::string name;
  std::string datatype, arraysize; // as the FIELD gives them
  vtype type = vtype::double_;
  std::size_t size = 8;
  std::uint64_t count = 1; // elements (of the fixed dimensions when variable)
  bool variable = false;   // the last dimension is '*': a 4-byte count before the elements
  bool has_null = false;   // VALUES null="..."
  std::string null_text;
  long long null_value = 0;
  bool null_is_number = false;
};

// boolean and bit are left out on purpose: they can be neither a value nor a name. The same test
// decides whether a null is compared as a number.
bool is_integer(vtype t) {
  return t == vtype::unsigned_byte || t == vtype::short_int || t == vtype::int_ ||
         t == vtype::long_int;
}
bool is_number(vtype t) { return is_integer(t) || t == vtype::float_ || t == vtype::double_; }
bool is_text(vtype t) { return t == vtype::char_ || t == vtype::unicode_char; }

// The four white space characters of XML. isspace would also take vertical tab and form feed, and
// could change with the locale.
bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string xml_trimmed(const std::string &t) {
  std::size_t b = 0, e = t.size();
  while (b < e && xml_space(t[b]))
    ++b;
  while (e > b && xml_space(t[e - 1]))
    --e;
  return t.substr(b, e - b);
}

// An element's name without its namespace prefix.
const char *local(const char *name) {
  const char *c = std::strrchr(name, ':');
  return c != nullptr ? c + 1 : name;
}

// atts is expat's list of names and values in turn, ended by a null pointer. The result points
// into expat's memory, so a caller that keeps it must copy it before the handler returns. Null
// means that the attribute is absent, which is not the same as empty.
const char *attribute(const char **atts, const char *name) {
  for (int i = 0; atts[i] != nullptr; i += 2)
    if (std::strcmp(local(atts[i]), name) == 0)
      return atts[i + 1];
  return nullptr;
}

// A big-endian number of n bytes, n at most 8: the bytes 01 02 give 258. The sign is left to the
// caller, see signed_value.
std::uint64_t be(const unsigned char *p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i)
    v = v << 8 | p[i];
  return v;
}

// u comes from two bytes, so three bytes of UTF-8 are enough for it: 0xE9 becomes C3 A9.
void append_utf8(std::string &s, unsigned u) {
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | u >> 6);
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | u >> 12);
    s += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// The six bits that a character stands for, or -1. The padding '=' also gives -1, so decode must
// deal with it before it asks here.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

constexpr int depth_limit = 256;               // elements inside one another
constexpr std::size_t block = 1 << 16;         // bytes given to the parser at a time
constexpr std::size_t token_limit = row_limit; // bytes of a tag, comment or other token

// feed pushes a block into expat, whose handlers call start, text and end; these find the columns,
// collect a row's cells or bytes, and put finished rows in ready_. An element is known by its name
// and by its depth below the TABLE: FIELD and DATA at 1, VALUES, TABLEDATA, BINARY and BINARY2 at
// 2, STREAM and TR at 3, TD at 4. The in_ flags hold what is open between two handler calls.
class votable_reader final : public catalogue_reader {
public:
  votable_reader(std::unique_ptr<byte_source> bytes, std::string path, const column_names &columns)
      : bytes_(std::move(bytes)), path_(std::move(path)), columns_(columns), buf_(block) {
    // Owned by a member rather than freed in a destructor: feed below can throw out of the
    // constructor, and then members are destroyed but the destructor does not run.
    owned_.reset(XML_ParserCreate(nullptr));
    if (!owned_)
      throw std::bad_alloc();
    parser_ = owned_.get();
    // The handlers get the object back through this pointer, so the reader must stay at one
    // address as long as the parser lives.
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, on_start, on_end);
    XML_SetCharacterDataHandler(parser_, on_text);
    XML_SetCommentHandler(parser_, on_comment);
    XML_SetProcessingInstructionHandler(parser_, on_instruction);
    XML_SetXmlDeclHandler(parser_, on_declaration);
    // A VOTable needs no entity of its own: a declaration is refused before anything could
    // expand it (no "billion laughs"), and no external entity is ever fetched (expat reads one
    // only through a handler, of which there is none; parameter entities are off).
    XML_SetEntityDeclHandler(parser_, on_entity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    // Read up to the first table's data, so that its columns are known (or missing) now.
    while (!chosen_ && !at_end_)
      feed();
    if (!chosen_)
      fail_now(table_seen_ ? "a TABLE without its end" : "no TABLE in the VOTable");
  }

  bool is_fits() const override { return false; }
  // The line member of a row holds its number in the table, set by new_row, not a line of the XML.
  bool rows_by_number() const override { return true; }

  // One block may complete many rows or none, hence the loop. When feed throws, the rows it queued
  // before the fault stay in ready_, and a further call hands them out before it reads again.
  bool next(catalogue_row &row) override {
    while (ready_.empty()) {
      if (at_end_)
        return false;
      feed();
    }
    row = std::move(ready_.front());
    ready_.pop_front();
    return true;
  }

private:
  enum class data_mode { none, tabledata, binary, binary2 };

  [[noreturn]] void fail_now(const std::string &what) const {
    throw catalogue_error(path_ + ": " + what);
  }
  // A fault inside a handler: kept, and the parser stopped.
  void fail(const std::string &what) {
    // The first fault is the one reported. Expat may still make a few calls after a stop, so
    // start, end and text look at failed_ before they touch any state.
    if (failed_)
      return;
    failed_ = true;
    error_ = what;
    XML_StopParser(parser_, XML_FALSE);
  }
  // Keeps the byte offset of the latest event, from which feed tells how long expat has been
  // gathering one token.
  void mark() { last_event_ = XML_GetCurrentByteIndex(parser_); }

  void feed() {
    const std::size_t n = bytes_->read(buf_.data(), buf_.size());
    fed_ += n;
    // A read of zero bytes counts as the end of the file; the empty final call is what makes expat
    // check that the elements are closed.
    const XML_Status s = XML_Parse(parser_, buf_.data(), static_cast<int>(n), n == 0);
    // Looked at before the parser's status: a stopped parser reports only that it was aborted, and
    // the kept message would be lost.
    if (failed_)
      throw catalogue_error(path_ + ": " + error_);
    const XML_Error code = XML_GetErrorCode(parser_);
    // These errors on the final call, after a root element was seen, mean that the file stops too
    // soon, and get a message that says so instead of expat's general one.
    if (s != XML_STATUS_OK && n == 0 && root_seen_ &&
        (code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
         code == XML_ERROR_PARTIAL_CHAR || code == XML_ERROR_UNCLOSED_CDATA_SECTION))
      throw catalogue_error(
          with_line(path_, XML_GetCurrentLineNumber(parser_),
                    "the XML ends before its elements close (a file cut short?)"));
    if (s != XML_STATUS_OK)
      throw catalogue_error(with_line(path_, XML_GetCurrentLineNumber(parser_),
                                      std::string("not well-formed XML: ") +
                                          XML_ErrorString(XML_GetErrorCode(parser_))));
    // Expat holds an unfinished token in memory without raising an event, so the distance from the
    // last event to the bytes fed grows with it. The extra block allows for an event at the very
    // start of the last read. An offset below zero means that there was no event and counts as 0.
    if (fed_ - static_cast<std::uint64_t>(last_event_ < 0 ? 0 : last_event_) > token_limit + block)
      throw catalogue_error(with_line(path_, XML_GetCurrentLineNumber(parser_),
                                      "an XML tag, comment or declaration longer than " +
                                          std::to_string(token_limit) + " bytes"));
    if (n == 0) {
      at_end_ = true;
      if (!root_seen_)
        fail_now("no XML element: not a VOTable");
    }
  }

  static void XMLCALL on_start(void *self, const XML_Char *name, const XML_Char **atts) {
    static_cast<votable_reader *>(self)->start(name, atts);
  }
  static void XMLCALL on_end(void *self, const XML_Char *name) {
    static_cast<votable_reader *>(self)->end(name);
  }
  static void XMLCALL on_text(void *self, const XML_Char *s, int len) {
    static_cast<votable_reader *>(self)->text(s, static_cast<std::size_t>(len));
  }
  static void XMLCALL on_comment(void *self, const XML_Char *) {
    static_cast<votable_reader *>(self)->mark();
  }
  static void XMLCALL on_instruction(void *self, const XML_Char *, const XML_Char *) {
    static_cast<votable_reader *>(self)->mark();
  }
  static void XMLCALL on_declaration(void *self, const XML_Char *, const XML_Char *, int) {
    static_cast<votable_reader *>(self)->mark();
  }
  static void XMLCALL on_entity(void *self, const XML_Char *name, int, const XML_Char *, int,
                                const XML_Char *, const XML_Char *, const XML_Char *,
                                const XML_Char *) {
    static_cast<votable_reader *>(self)->fail(std::string("an XML entity declaration ('") + name +
                                              "'): not read (a VOTable declares none)");
  }

  void start(const char *qname, const char **atts) {
    if (failed_)
      return;
    mark();
    // Counted before the returns below, as end counts down before its own, so that the depth stays
    // right inside elements that are passed over.
    if (++depth_ > depth_limit) {
      fail("elements nested more than " + std::to_string(depth_limit) + " deep");
      return;
    }
    const std::string n = local(qname);
    if (depth_ == 1) {
      root_seen_ = true;
      if (n != "VOTABLE")
        fail("the XML root element is <" + n + ">: not a VOTable");
      return;
    }
    if (done_)
      return;
    // The root has depth 1 and is dealt with above, so a table_depth_ of 0 is free to mean that no
    // TABLE has begun. Everything outside the first TABLE is passed over.
    if (table_depth_ == 0) {
      if (n == "TABLE") {
        table_depth_ = depth_;
        table_seen_ = true;
      }
      return;
    }
    // For VOTABLE, RESOURCE, TABLE, DATA, TABLEDATA, TR the TABLE is at depth 3 and the TR at 6,
    // so d is 3. A RESOURCE nested deeper moves both alike.
    const int d = depth_ - table_depth_;
    if (d == 1 && n == "FIELD") {
      add_field(atts);
    } else if (d == 1 && n == "DATA") {
      // The columns are settled here, before the first row: the row code indexes wanted_, cells_
      // and cell_set_, which choose sizes.
      choose();
    } else if (d == 2 && n == "VALUES" && in_field_) {
      // fields_ cannot be empty here: in_field_ is set only after add_field has stored its FIELD,
      // and end clears it when that FIELD closes.
      const char *null = attribute(atts, "null");
      if (null != nullptr)
        set_null(fields_.back(), null);
    } else if (d == 2 && chosen_ && mode_ == data_mode::none) {
      if (n == "TABLEDATA")
        mode_ = data_mode::tabledata;
      else if (n == "BINARY")
        mode_ = data_mode::binary;
      else if (n == "BINARY2")
        mode_ = data_mode::binary2;
      else if (n == "FITS")
        fail("the table's data is FITS inside the VOTable: not read (save the table as FITS)");
    } else if (d == 3 && n == "STREAM" &&
               (mode_ == data_mode::binary || mode_ == data_mode::binary2)) {
      const char *href = attribute(atts, "href");
      const char *encoding = attribute(atts, "encoding");
      if (href != nullptr)
        fail(std::string("a STREAM by reference (href=\"") + href + "\"): not fetched");
      else if (encoding == nullptr || std::strcmp(encoding, "base64") != 0)
        fail(std::string("a STREAM of encoding '") + (encoding ? encoding : "") +
             "': only base64 is read");
      in_stream_ = true;
    } else if (d == 3 && n == "TR" && mode_ == data_mode::tabledata) {
      // The cells are shared by all rows and must be emptied, or a row with too few TDs would take
      // over the values of the row before.
      in_tr_ = true;
      tds_ = 0;
      row_bytes_ = 0;
      for (std::string &c : cells_)
        c.clear();
      std::fill(cell_set_.begin(), cell_set_.end(), false);
    } else if (d == 4 && n == "TD" && in_tr_) {
      // TDs past the last column are still counted up to this limit, though not stored, so that
      // the row's field count shows that it differs from the header's.
      if (tds_ >= fields_limit) {
        fail("row " + std::to_string(rows_ + 1) + ": more than " + std::to_string(fields_limit) +
             " TDs");
        return;
      }
      in_td_ = true;
    }
  }

  void end(const char *) {
    if (failed_)
      return;
    mark();
    // Taken before the depth goes down, so an element's end sees the same d as its start did.
    const int d = depth_ - table_depth_;
    --depth_;
    if (table_depth_ == 0 || done_)
      return;
    // A TABLE without DATA has not chosen its columns yet; doing it now reports a missing column
    // even for a table without rows. From here on done_ makes later tables be ignored.
    if (d == 0) { // the end of the first TABLE
      if (!chosen_)
        choose();
      done_ = true;
    } else if (d == 1) {
      in_field_ = false;
    } else if (d == 3 && in_stream_) {
      in_stream_ = false;
      end_of_stream();
    } else if (d == 3 && in_tr_) {
      in_tr_ = false;
      tabledata_row();
    } else if (d == 4 && in_td_) {
      in_td_ = false;
      if (tds_ < fields_.size())
        cell_set_[tds_] = true;
      // tds_ is the index of the open TD until this point and the number of closed ones after it.
      ++tds_;
    }
  }

  void text(const char *s, std::size_t len) {
    if (failed_)
      return;
    mark();
    if (in_td_) {
      // Expat may deliver one TD in several pieces, so lengths are added up and text is appended.
      // The row's length counts the unwanted columns too, while only wanted ones are stored.
      row_bytes_ += len;
      if (row_bytes_ > row_limit) {
        fail("row " + std::to_string(rows_ + 1) + ": longer than " + std::to_string(row_limit) +
             " bytes");
        return;
      }
      if (tds_ < fields_.size() && wanted_[tds_]) {
        std::string &c = cells_[tds_];
        if (c.size() + len > field_limit) {
          fail("row " + std::to_string(rows_ + 1) + ": a TD longer than " +
               std::to_string(field_limit) + " bytes");
          return;
        }
        c.append(s, len);
      }
    } else if (in_stream_) {
      decode(s, len);
    }
  }

  void add_field(const char **atts) {
    // Cleared first, so that the VALUES of a FIELD that is ignored or refused cannot set the null
    // of the one before it.
    in_field_ = false;
    if (chosen_)
      return; // a FIELD after the DATA: no part of the rows
    if (fields_.size() >= fields_limit) {
      fail("more than " + std::to_string(fields_limit) + " FIELDs");
      return;
    }
    vfield f;
    const char *name = attribute(atts, "name");
    const char *id = attribute(atts, "ID");
    // The ID stands in when there is no name attribute; a FIELD with neither keeps an empty name
    // and still holds its place in the row.
    f.name = name != nullptr ? name : id != nullptr ? id : "";
    const char *type = attribute(atts, "datatype");
    f.datatype = type != nullptr ? type : "";
    bool known = false;
    for (const vtype_name &t : vtypes)
      if (f.datatype == t.name) {
        f.type = t.type;
        f.size = t.size;
        known = true;
      }
    if (!known) {
      fail("FIELD '" + f.name + "': datatype '" + f.datatype + "' is not a VOTable datatype");
      return;
    }
    const char *size = attribute(atts, "arraysize");
    f.arraysize = size != nullptr ? size : "";
    if (!f.arraysize.empty() && !parse_arraysize(f)) {
      fail("FIELD '" + f.name + "': arraysize '" + f.arraysize + "' not understood");
      return;
    }
    fields_.push_back(std::move(f));
    in_field_ = true; // its VALUES are its own
  }

  // "N", "N*", "*", "NxM", "NxM*", ... : the product of the fixed dimensions, bounded.
  static bool parse_arraysize(vfield &f) {
    // "8x16" gives a count of 128, "8x16*" is variable, and "8x" is refused because no digits
    // follow the x. A '*' is accepted only at the very end.
    std::uint64_t product = 1;
    const std::string &a = f.arraysize;
    std::size_t i = 0;
    for (;;) {
      if (i < a.size() && a[i] == '*') {
        f.variable = true;
        ++i;
        if (i != a.size())
          return false;
        break;
      }
      std::uint64_t n = 0;
      const std::size_t from = i;
      while (i < a.size() && a[i] >= '0' && a[i] <= '9') {
        n = n * 10 + static_cast<unsigned>(a[i++] - '0');
        // Tested at each digit, so that a long run of digits is refused before n can overflow.
        if (n > field_limit)
          return false;
      }
      if (i == from)
        return false;
      product *= n;
      if (product > field_limit)
        return false;
      if (i < a.size() && a[i] == '*') {
        f.variable = true; // "N*": at most N elements, counted in the stream
        if (++i != a.size())
          return false;
        break;
      }
      if (i == a.size())
        break;
      if (a[i++] != 'x')
        return false;
    }
    // The count in a stream is of all the elements; a fixed "N*" only bounds it.
    f.count = f.variable ? 1 : product;
    return true;
  }

  // The null of an integer column, compared with its values; of another column, only as text.
  static void set_null(vfield &f, const char *null) {
    f.has_null = true;
    f.null_text = xml_trimmed(null);
    const char *b = f.null_text.data(), *e = b + f.null_text.size();
    // from_chars does not accept a leading '+', so it is stepped over.
    if (b < e && *b == '+')
      ++b;
    long long v = 0;
    const std::from_chars_result r = std::from_chars(b, e, v);
    // The whole text has to be a number that fits; otherwise null_value is not used and only
    // null_text counts. A float column with null="-99" thus has its null compared as text alone.
    f.null_is_number = is_integer(f.type) && r.ec == std::errc() && r.ptr == e;
    f.null_value = v;
  }

  std::string holds(const vfield &f) const {
    std::string s = "datatype " + f.datatype;
    if (!f.arraysize.empty())
      s += ", arraysize " + f.arraysize;
    return s;
  }

  void choose() {
    // Set even if the choice fails below, which keeps choose from running twice for one table.
    chosen_ = true;
    std::vector<std::string> names;
    for (const vfield &f : fields_)
      names.push_back(f.name);
    // An exception must not travel through expat's C frames, so it is caught here and kept as fail
    // would keep it. The path and the ": " after it are cut off the front because feed adds them
    // again.
    try {
      choice_ = choose_columns(names, columns_, path_, "the table");
    } catch (const catalogue_error &e) {
      failed_ = true;
      error_ = std::string(e.what()).substr(path_.size() + 2);
      XML_StopParser(parser_, XML_FALSE);
      return;
    }
    wanted_.assign(fields_.size(), false);
    cells_.assign(fields_.size(), std::string());
    cell_set_.assign(fields_.size(), false);
    for (int i = 0; i < field_count; ++i) {
      const long k = choice_.field[i];
      if (k < 0)
        continue;
      const vfield &f = fields_[static_cast<std::size_t>(k)];
      // An arraysize of "1" or "1x1" still counts as one number; "*" does not, even if each row
      // happened to hold one element.
      if (!is_number(f.type) || f.variable || f.count != 1) {
        fail("column '" + f.name + "' holds " + holds(f) + "; one number a row is wanted");
        return;
      }
      // Only the wanted columns have their TD text stored, which keeps wide tables cheap.
      wanted_[static_cast<std::size_t>(k)] = true;
    }
    const vfield &n = fields_[static_cast<std::size_t>(choice_.name)];
    if (!is_text(n.type) && !(is_integer(n.type) && !n.variable && n.count == 1)) {
      fail("name column '" + n.name + "' holds " + holds(n) + "; text or an integer is wanted");
      return;
    }
    wanted_[static_cast<std::size_t>(choice_.name)] = true;
  }

  catalogue_row new_row(std::size_t fields) {
    catalogue_row r;
    // rows_ goes up only when a row is complete, so messages about a row still being read name it
    // as rows_ + 1.
    r.line = ++rows_;
    r.fields = fields;
    r.header_fields = fields_.size();
    r.has_epoch = choice_.field[f_epoch] >= 0;
    for (int i = 0; i < field_count; ++i)
      r.present[i] = choice_.field[i] >= 0;
    return r;
  }

  void tabledata_row() {
    catalogue_row r = new_row(tds_);
    for (int i = 0; i < field_count; ++i) {
      const long k = choice_.field[i];
      // Missing is the starting point: an absent column, a TD that never came, an empty one and a
      // null all leave the loop with it.
      r.state[i] = value_state::missing;
      if (k < 0 || !cell_set_[static_cast<std::size_t>(k)])
        continue;
      const vfield &f = fields_[static_cast<std::size_t>(k)];
      const std::string t = xml_trimmed(cells_[static_cast<std::size_t>(k)]);
      if (t.empty() || (f.has_null && t == f.null_text))
        continue;
      r.state[i] = parse_number(t.data(), t.data() + t.size(), r.value[i]);
      // Catches a null written in another form than the FIELD's, such as -099 for -99. long is
      // left out because a double cannot tell its large values apart: 9007199254740993 becomes
      // 9007199254740992 and would match a null of that value. For long only the text is compared.
      if (r.state[i] == value_state::ok && f.null_is_number && f.type != vtype::long_int &&
          r.value[i] == static_cast<double>(f.null_value))
        r.state[i] = value_state::missing;
    }
    const std::size_t k = static_cast<std::size_t>(choice_.name);
    const vfield &f = fields_[k];
    // The white space around a TD's text is the layout of the file, not a part of the name.
    const std::string t = cell_set_[k] ? xml_trimmed(cells_[k]) : std::string();
    // The null is compared before the prefix is put on, since the FIELD's null knows nothing of
    // the prefix.
    r.name_missing = t.empty() || (f.has_null && t == f.null_text);
    if (!r.name_missing)
      r.name = choice_.prefix + t;
    ready_.push_back(std::move(r));
  }

  void decode(const char *s, std::size_t len) {
    // Expat may cut the text anywhere, so an unfinished group waits in quad_ and quad_n_ for the
    // next call. Four characters make three bytes: "TWFu" gives "Man".
    for (std::size_t i = 0; i < len; ++i) {
      const char c = s[i];
      if (xml_space(c))
        continue;
      if (c == '=') {
        // After the first '=' only white space and more '=' are accepted; any other character is a
        // fault.
        padded_ = true;
        continue;
      }
      const int v = base64_value(c);
      if (v < 0 || padded_) {
        // The rows before the fault first, as they would be had the text come in smaller
        // pieces: what is refused does not hang on the size of the reads.
        binary_rows();
        fail(std::string("the STREAM is not base64 ('") + c + "')");
        return;
      }
      quad_ = quad_ << 6 | static_cast<std::uint32_t>(v);
      if (++quad_n_ == 4) {
        bin_ += static_cast<char>(quad_ >> 16 & 0xFF);
        bin_ += static_cast<char>(quad_ >> 8 & 0xFF);
        bin_ += static_cast<char>(quad_ & 0xFF);
        quad_ = 0;
        quad_n_ = 0;
      }
    }
    binary_rows();
  }

  void end_of_stream() {
    // The last group: 2 or 3 characters give 1 or 2 bytes.
    if (quad_n_ == 1) {
      fail("the STREAM's base64 ends in a lone character");
      return;
    }
    if (quad_n_ >= 2) {
      // Moves a short group to where a full one would stand. "TWE" holds 18 bits; shifted up by 6,
      // its top two bytes are 4D and 61, and the 2 bits left over are dropped.
      const std::uint32_t q = quad_ << (6 * (4 - quad_n_));
      bin_ += static_cast<char>(q >> 16 & 0xFF);
      if (quad_n_ == 3)
        bin_ += static_cast<char>(q >> 8 & 0xFF);
    }
    quad_n_ = 0;
    binary_rows();
    // Bytes that remain once all whole rows are taken belong to a row that was cut off.
    if (!failed_ && bin_at_ < bin_.size())
      fail("row " + std::to_string(rows_ + 1) + ": the STREAM ends inside the row (" +
           std::to_string(bin_.size() - bin_at_) + " bytes)");
  }

  void binary_rows() {
    // binary_row returns false both when it needs more bytes and when it found a fault; failed_
    // tells the two apart.
    while (!failed_ && binary_row()) {
    }
    if (failed_)
      return;
    // What is left here is the start of a single row, so this bounds the memory that one row can
    // claim.
    if (bin_.size() - bin_at_ > row_limit) {
      fail("row " + std::to_string(rows_ + 1) + ": longer than " + std::to_string(row_limit) +
           " bytes");
      return;
    }
    // The used bytes are dropped only once they are at least half of the buffer, so no more bytes
    // are moved than are removed. With 60 of 100 used, 40 move; with 40 used, nothing does.
    if (bin_at_ > 0 && bin_at_ * 2 >= bin_.size()) {
      bin_.erase(0, bin_at_);
      bin_at_ = 0;
    }
  }

  // One row from the decoded bytes, when they hold it whole.
  bool binary_row() {
    // Nothing is kept from a row that is not whole yet: bin_at_ stays where it is, and the row is
    // measured again from its start when more bytes have come.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bin_.data()) + bin_at_;
    const std::size_t n = bin_.size() - bin_at_;
    if (n == 0)
      return false;
    const std::size_t nf = fields_.size();
    std::size_t off = 0;
    const unsigned char *flags = nullptr;
    if (mode_ == data_mode::binary2) {
      // A BINARY2 row starts with one null bit a column, rounded up to whole bytes: 9 columns take
      // 2.
      off = (nf + 7) / 8;
      if (n < off)
        return false;
      flags = p;
    }
    starts_.resize(nf);
    counts_.resize(nf);
    for (std::size_t i = 0; i < nf; ++i) {
      const vfield &f = fields_[i];
      std::uint64_t count = f.count;
      if (f.variable) {
        // off never passes n, because each step is checked before it is added; the unsigned n -
        // off therefore cannot wrap.
        if (n - off < 4)
          return false;
        count = be(p + off, 4);
        off += 4;
      }
      // The count has at most 32 bits when read from the stream and an element at most 16 bytes,
      // so the product fits 64 bits. Bits are packed: 9 of them take 2 bytes.
      const std::uint64_t bytes = f.type == vtype::bit ? (count + 7) / 8 : count * f.size;
      if (bytes > field_limit) {
        fail("row " + std::to_string(rows_ + 1) + ", column '" + f.name + "': " +
             std::to_string(count) + " elements, over " + std::to_string(field_limit) + " bytes");
        return false;
      }
      if (n - off < bytes)
        return false;
      starts_[i] = off;
      counts_[i] = static_cast<std::size_t>(count);
      off += static_cast<std::size_t>(bytes);
    }
    // The row is whole and counts as used from here. p stays valid while the values are read,
    // since bin_ is changed only after this method has returned.
    bin_at_ += off;
    catalogue_row r = new_row(nf);
    auto null_flag = [&](std::size_t i) {
      // The first column has the highest bit of the first byte: column 9, counted from 0, is bit
      // 0x40 of byte 1. A plain BINARY row has no flags and never reports a null this way.
      return flags != nullptr && (flags[i / 8] & (0x80u >> (i % 8))) != 0;
    };
    for (int i = 0; i < field_count; ++i) {
      const long k = choice_.field[i];
      r.state[i] = value_state::missing;
      if (k < 0 || null_flag(static_cast<std::size_t>(k)))
        continue;
      const std::size_t u = static_cast<std::size_t>(k);
      r.state[i] = binary_number(fields_[u], p + starts_[u], r.value[i]);
    }
    const std::size_t u = static_cast<std::size_t>(choice_.name);
    // The flag is tested first, so the bytes of a null name are not read. An empty name counts as
    // missing too.
    r.name_missing = null_flag(u) || !binary_name(fields_[u], p + starts_[u], counts_[u], r.name);
    if (r.name_missing)
      r.name.clear();
    else
      r.name.insert(0, choice_.prefix);
    ready_.push_back(std::move(r));
    return true;
  }

  // For integer columns only; what is not one of the three shorter types is read as a long.
  // unsignedByte has no sign, while the bytes FF FE of a short give -2.
  static long long signed_value(const vfield &f, const unsigned char *p) {
    switch (f.type) {
    case vtype::unsigned_byte:
      return p[0];
    case vtype::short_int:
      return static_cast<std::int16_t>(be(p, 2));
    case vtype::int_:
      return static_cast<std::int32_t>(be(p, 4));
    default:
      return static_cast<std::int64_t>(be(p, 8));
    }
  }

  static value_state binary_number(const vfield &f, const unsigned char *p, double &value) {
    if (f.type == vtype::double_) {
      const std::uint64_t b = be(p, 8);
      std::memcpy(&value, &b, sizeof value);
      // NaN is how a float or double column says that a value is missing; an infinity passes as ok
      // and is left to the later checks.
      return std::isnan(value) ? value_state::missing : value_state::ok;
    }
    if (f.type == vtype::float_) {
      const std::uint32_t b = static_cast<std::uint32_t>(be(p, 4));
      float x;
      std::memcpy(&x, &b, sizeof x);
      if (std::isnan(x))
        return value_state::missing;
      value = float_as_text(x);
      return value_state::ok;
    }
    const long long v = signed_value(f, p);
    // Compared as integers before the conversion to double, so the null of a long is matched
    // exactly here.
    if (f.null_is_number && v == f.null_value)
      return value_state::missing;
    value = static_cast<double>(v);
    return value_state::ok;
  }

  static bool binary_name(const vfield &f, const unsigned char *p, std::size_t count,
                          std::string &name) {
    name.clear();
    if (f.type == vtype::char_) {
      std::size_t len = 0;
      // A NUL ends the text early, so a fixed-width name may be padded with them; without one the
      // whole count is the name.
      while (len < count && p[len] != 0)
        ++len;
      name.assign(reinterpret_cast<const char *>(p), len);
    } else if (f.type == vtype::unicode_char) {
      for (std::size_t i = 0; i < count; ++i) {
        const unsigned u = static_cast<unsigned>(be(p + 2 * i, 2));
        if (u == 0)
          break;
        append_utf8(name, u);
      }
    } else {
      const long long v = signed_value(f, p);
      if (f.null_is_number && v == f.null_value)
        return false;
      name = std::to_string(v);
    }
    // For an integer this tests the text of the number as well, though a null that is a number has
    // already been caught above.
    return !name.empty() && !(f.has_null && name == f.null_text);
  }

  std::unique_ptr<byte_source> bytes_;
  std::string path_;
  column_names columns_;
  std::vector<char> buf_;
  struct parser_free {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
  };
  std::unique_ptr<XML_ParserStruct, parser_free> owned_;
  XML_Parser parser_ = nullptr;
  // Bytes given to the parser so far, and the offset of its latest event; feed compares the two.
  std::uint64_t fed_ = 0;
  XML_Index last_event_ = 0;
  bool at_end_ = false, failed_ = false;
  std::string error_;

  int depth_ = 0, table_depth_ = 0;
  bool root_seen_ = false, table_seen_ = false, done_ = false, in_field_ = false;
  std::vector<vfield> fields_;
  bool chosen_ = false;
  column_choice choice_;
  // Parallel to fields_ and sized by choose: which columns are stored, and below, the text of the
  // open row and whether its TD was closed.
  std::vector<bool> wanted_;
  data_mode mode_ = data_mode::none;

  bool in_tr_ = false, in_td_ = false;
  std::size_t tds_ = 0, row_bytes_ = 0;
  std::vector<std::string> cells_;
  std::vector<bool> cell_set_;

  bool in_stream_ = false, padded_ = false;
  std::uint32_t quad_ = 0;
  int quad_n_ = 0;
  // Decoded bytes not yet dropped; those before bin_at_ belong to rows already made.
  std::string bin_;
  std::size_t bin_at_ = 0;
  // Offset and element count of each column in the row being read, kept as members so that their
  // memory is reused from row to row.
  std::vector<std::size_t> starts_, counts_;

  std::uint64_t rows_ = 0;
  std::deque<catalogue_row> ready_;
};

} // namespace

// The reader has read up to the table's data before it is returned, so a file that is not a
// VOTable or lacks a wanted column throws from here and not from the first next.
std::unique_ptr<catalogue_reader> make_votable_reader(std::unique_ptr<byte_source> bytes,
                                                      const std::string &path,
                                                      const column_names &columns) {
  return std::make_unique<votable_reader>(std::move(bytes), path, columns);
}

} // namespace tavrim_prep::detail
