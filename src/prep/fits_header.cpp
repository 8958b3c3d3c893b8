/*
 * Walks a FITS file HDU by HDU until it meets the first binary or ASCII table, and returns that
 * table's layout or throws catalogue_error saying where the header is wrong. Each header goes
 * through the same path: whole blocks are split into cards, each card's syntax is checked and its
 * value parsed, the mandatory keywords are taken in order, then the remaining ones, and last the
 * data size. That size gives the offset of the next header, so an image must be checked too before
 * it can be skipped. The reader's current card number and keyword are shared state that must be
 * set before an error is raised.
 */
#include "prep/fits_header.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "prep/catalogue.h"

namespace tavrim_prep::detail {
namespace {

constexpr std::size_t card_bytes = 80;
constexpr std::uint64_t block_bytes = 2880;
// 2880 / 80 = 36 with nothing left over, so a card never straddles two blocks.
constexpr std::size_t cards_per_block = block_bytes / card_bytes;

// A value of a card, as note 1 of the header gives its forms.
struct card_value {
  // Tells which of the fields below hold a value. It is none for a field that is blank or holds
  // just a comment; for complex the form is checked but no numbers are kept.
  enum kind_t { none, string, logical, integer, real, complex } kind = none;
  std::string text; // text: the string without its quotes, doubled quotes made one
  bool truth = false;
  // False when the digits are a proper integer that does not fit a long long; need_integer then
  // reports a range error instead of a syntax error.
  bool integer_in_range = false;
  long long whole = 0; // integer
  double number = 0;   // integer and real
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [b, e) is an integer: an optional sign and digits.
bool integer_form(const char *b, const char *e) {
  if (b < e && (*b == '+' || *b == '-'))
    ++b;
  if (b == e)
    return false;
  for (; b < e; ++b)
    if (!is_digit(*b))
      return false;
  return true;
}

// [b, e) is a real: a sign, digits with a point, an exponent E or D.
bool real_form(const char *b, const char *e) {
  if (b < e && (*b == '+' || *b == '-'))
    ++b;
  std::size_t digits = 0;
  while (b < e && is_digit(*b))
    ++b, ++digits;
  if (b < e && *b == '.') {
    ++b;
    while (b < e && is_digit(*b))
      ++b, ++digits;
  }
  // Digits are counted on both sides of the point, so "5." and ".5" pass while "." and "-" do not.
  if (digits == 0)
    return false;
  // A lower-case e too: some writers use it, and the library's strtod takes it.
  if (b < e && (*b == 'E' || *b == 'D' || *b == 'e')) {
    ++b;
    return integer_form(b, e);
  }
  return b == e;
}

// The text must have passed integer_form or real_form already, because nothing here checks where
// strtod stopped. strtod does not know the exponent letter D, hence the swap: 1.5D3 becomes 1.5E3,
// which is 1500. A number too large comes back as infinity, which need_real refuses.
double real_value(const char *b, const char *e) {
  std::string s(b, e);
  for (char &c : s)
    if (c == 'D')
      c = 'E';
  return std::strtod(s.c_str(), nullptr); // "C" locale: the library's own parse is the same
}

// Parses the value field [b, e) of a card. Returns an empty string, or what is wrong.
std::string parse_value(const char *b, const char *e, card_value &v) {
  while (b < e && *b == ' ')
    ++b;
  if (b == e || *b == '/') {
    v.kind = card_value::none;
    return {};
  }
  const char *after = nullptr;
  if (*b == '\'') {
    v.kind = card_value::string;
    const char *p = b + 1;
    for (;;) {
      if (p == e)
        return "a string whose closing quote is missing";
      if (*p == '\'') {
        // Two quotes in a row stand for one, so 'it''s' gives it's. The bound p + 1 < e keeps the
        // look-ahead inside the card: a quote in its last column can only be the closing one.
        if (p + 1 < e && p[1] == '\'') {
          v.text += '\'';
          p += 2;
          continue;
        }
        break;
      }
      v.text += *p++;
    }
    after = p + 1;
  } else if (*b == '(') {
    const char *close = static_cast<const char *>(std::memchr(b, ')', static_cast<size_t>(e - b)));
    const char *comma = static_cast<const char *>(std::memchr(b, ',', static_cast<size_t>(e - b)));
    if (close == nullptr || comma == nullptr || comma > close)
      return "a complex value that is not (real, imaginary)";
    // Trims blanks round one half of the pair. In "(1, 2, 3)" the second half is "2, 3", which is
    // neither form, so an extra comma is refused here.
    auto part = [](const char *pb, const char *pe) {
      while (pb < pe && *pb == ' ')
        ++pb;
      while (pe > pb && pe[-1] == ' ')
        --pe;
      return real_form(pb, pe) || integer_form(pb, pe);
    };
    if (!part(b + 1, comma) || !part(comma + 1, close))
      return "a complex value that is not (real, imaginary)";
    v.kind = card_value::complex;
    after = close + 1;
  } else {
    const char *t = b;
    while (t < e && *t != ' ' && *t != '/')
      ++t;
    const std::string token(b, t);
    if (token == "T" || token == "F") {
      v.kind = card_value::logical;
      v.truth = token == "T";
    } else if (integer_form(b, t)) {
      v.kind = card_value::integer;
      // from_chars accepts a minus but no plus, so a leading plus is stepped over. The form is
      // already known to be right, which leaves overflow as the one way to fail.
      const char *s = *b == '+' ? b + 1 : b;
      v.integer_in_range = std::from_chars(s, t, v.whole).ec == std::errc();
      // Integers get a double too, so that a scale written as 2 instead of 2.0 passes need_real
      // and is stored.
      v.number = real_value(b, t);
    } else if (real_form(b, t)) {
      v.kind = card_value::real;
      v.number = real_value(b, t);
    } else {
      std::string shown = token.size() > 20 ? token.substr(0, 20) + "..." : token;
      return "the value '" + shown +
             "' is none of a string in quotes, T, F, an integer, a real, a complex";
    }
    after = t;
  }
  // Just blanks may stand between the value and its comment: "12 / x" and "12/x" pass, "12 34" is
  // refused.
  while (after < e && *after == ' ')
    ++after;
  if (after < e && *after != '/')
    return "text after the value that is not a comment (a comment starts with '/')";
  return {};
}

// A column keyword: its root (TTYPE, TFORM, ...) and its column number.
struct column_keyword {
  std::string root;
  int column = 0;
  bool well_formed = false; // the number is 1 to 999 without a leading zero
};

const char *const column_roots[] = {"TTYPE", "TFORM", "TUNIT", "TSCAL", "TZERO", "TNULL",
                                    "TBCOL", "TDISP", "TDIM",  "TUCD",  "TCOMM"};

// Returns true even for a badly written number, so that the caller can report it: TTYPE12 gives
// TTYPE and 12, TTYPE007 gives well_formed false and column 0. A bare TTYPE is not a column
// keyword. No root is the beginning of another, so the first match settles it.
bool split_column_keyword(const std::string &key, column_keyword &k) {
  for (const char *root : column_roots) {
    const std::size_t n = std::strlen(root);
    if (key.size() > n && key.compare(0, n, root) == 0 && is_digit(key[n])) {
      k.root = root;
      const std::string digits = key.substr(n);
      for (char c : digits)
        if (!is_digit(c))
          return false; // another keyword that starts alike (TDIMX)
      // The limit of three digits also keeps atoi within the range of an int.
      k.well_formed = digits[0] != '0' && digits.size() <= 3;
      k.column = k.well_formed ? std::atoi(digits.c_str()) : 0;
      return true;
    }
  }
  return false;
}

// The keywords that the library reads for itself when it opens an HDU.
bool interpreted_keyword(const std::string &key) {
  static const char *const read[] = {"SIMPLE", "BITPIX", "NAXIS",  "EXTNAME", "XTENSION", "BSCALE",
                                     "BZERO",  "BLANK",  "THEAP",  "GROUPS",  "EXTEND",   "ZIMAGE",
                                     "ZTABLE", "PCOUNT", "GCOUNT", "EXTVER",  "TFIELDS"};
  for (const char *r : read)
    if (key == r)
      return true;
  column_keyword k;
  return split_column_keyword(key, k) ||
         (key.size() > 5 && key.compare(0, 5, "NAXIS") == 0 && is_digit(key[5]));
}

// Zero means that the letter has no whole-byte element size. That covers unknown letters, but also
// X, whose bits binary_form packs itself, and P and Q, so a descriptor of bits or of descriptors
// is refused.
std::size_t element_bytes(char code) {
  switch (code) {
  case 'L':
  case 'B':
  case 'A':
    return 1;
  case 'I':
    return 2;
  case 'J':
  case 'E':
    return 4;
  case 'K':
  case 'D':
  case 'C':
    return 8;
  case 'M':
    return 16;
  default:
    return 0;
  }
}

// Reads digits from position at and leaves at on the first character after them: "12J" gives n =
// 12 and at = 2. Having no digits is not a failure but present = false, which lets callers tell a
// missing count from a written 0. False is returned just for a number beyond 64 bits.
bool parse_count(const std::string &s, std::size_t &at, std::uint64_t &n, bool &present) {
  present = false;
  n = 0;
  while (at < s.size() && is_digit(s[at])) {
    present = true;
    const std::uint64_t d = static_cast<std::uint64_t>(s[at] - '0');
    // Tested before the multiplication, since an unsigned product would wrap round unnoticed: n *
    // 10 + d fits exactly when n <= (UINT64_MAX - d) / 10.
    if (n > (UINT64_MAX - d) / 10)
      return false;
    n = n * 10 + d;
    ++at;
  }
  return true;
}

// A binary table's TFORMn: rT, rPt(max), rQt(max). Returns what is wrong, or empty.
std::string binary_form(fits_column &c) {
  const std::string &s = c.form;
  std::size_t at = 0;
  bool present = false;
  if (!parse_count(s, at, c.repeat, present))
    return "a repeat count out of range";
  // Only a missing count becomes 1. A written 0 stays 0 and makes a column of no width.
  if (!present)
    c.repeat = 1;
  if (at == s.size())
    return "no type letter";
  c.code = s[at++];
  if (c.code == 'P' || c.code == 'Q') {
    if (at == s.size() || element_bytes(s[at]) == 0)
      return "no element type after " + std::string(1, c.code);
    c.element = s[at++];
    if (at < s.size()) {
      std::uint64_t max = 0;
      // The order of the tests matters: at + 1 != s.size() proves that s[at] exists and is the
      // last character before it is compared with ')'. The maximum length is checked for its form
      // and then dropped.
      if (s[at++] != '(' || !parse_count(s, at, max, present) || !present || at + 1 != s.size() ||
          s[at] != ')')
        return "text after the type that is not a maximum length in parentheses";
    }
    if (c.repeat > 1)
      return "a repeat count above 1 for an array descriptor";
    // A row holds just the descriptor, 8 bytes for P and 16 for Q; a repeat of 0 leaves no bytes
    // at all.
    c.width = c.repeat * (c.code == 'P' ? 8 : 16);
    return {};
  }
  if (c.code == 'X') {
    // Bits rounded up to whole bytes: 12X gives 1 + 1 = 2. Adding 7 before dividing could overflow
    // for a huge repeat count.
    c.width = c.repeat / 8 + (c.repeat % 8 != 0);
  } else {
    const std::size_t size = element_bytes(c.code);
    if (size == 0)
      return "the type letter '" + std::string(1, c.code) +
             "' is none of L X B I J K A E D C M P Q";
    if (c.repeat > UINT64_MAX / size)
      return "a repeat count out of range";
    c.width = c.repeat * size;
  }
  if (at < s.size()) {
    // The substring convention of text columns, rAw: the digits alone are taken.
    std::uint64_t w = 0;
    // In 60A12 the column is still 60 bytes wide; the 12 is checked for its form but changes
    // nothing.
    if (c.code != 'A' || !parse_count(s, at, w, present) || !present || at != s.size())
      return "text after the type letter";
  }
  // The library keeps 9 characters of it.
  if (s.size() > 9)
    return "longer than 9 characters";
  return {};
}

// An ASCII table's TFORMn: Aw, Iw, Fw.d, Ew.d, Dw.d.
std::string ascii_form(fits_column &c) {
  const std::string &s = c.form;
  if (s.empty())
    return "no type letter";
  c.code = s[0];
  // strchr would also find the terminating zero, but the form cannot hold one: check_card has
  // refused bytes below 0x20.
  if (std::strchr("AIFED", c.code) == nullptr)
    return "the type letter '" + std::string(1, c.code) + "' is none of A I F E D";
  std::size_t at = 1;
  bool present = false;
  if (!parse_count(s, at, c.width, present) || !present || c.width == 0 || c.width > 1000000)
    return "no field width from 1 to 1000000";
  if (at < s.size() && s[at] == '.' && c.code != 'A' && c.code != 'I') {
    ++at;
    std::uint64_t d = 0;
    if (!parse_count(s, at, d, present) || !present || d > c.width)
      return "no decimals after the point";
  }
  if (at != s.size())
    return "text after the field width";
  if (s.size() > 9)
    return "longer than 9 characters";
  return {};
}

// Reads one file once. It borrows the descriptor and keeps a reference to the path, so both must
// outlive it. The methods pass results to each other through the members: read_cards sets
// data_start_, read_header sets data_end_, and run goes on from there.
class header_reader {
public:
  header_reader(int fd, const std::string &path) : fd_(fd), path_(path) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
      throw catalogue_error(path_ + ": cannot read: " + std::strerror(errno));
    // Taken once; offsets and data sizes are later held against this number.
    size_ = static_cast<std::uint64_t>(st.st_size);
  }

  fits_table run() {
    std::uint64_t at = 0;
    for (hdu_ = 1;; ++hdu_) {
      // The first HDU is let through even in an empty file, so that read_cards can give the
      // clearer message about a file shorter than a block. The loop ends because each header takes
      // at least one block and data_end_ never lies beyond the file.
      if (at >= size_ && hdu_ > 1)
        throw catalogue_error(path_ + ": no table in the file (" +
                              (hdu_ == 2 ? std::string("its only HDU is an image")
                                         : "its " + std::to_string(hdu_ - 1) + " HDUs are images") +
                              ")");
      // A fresh table for each HDU, so nothing from a skipped image's header carries over.
      fits_table t;
      if (read_header(at, t))
        return t;
      at = data_end_;
    }
  }

private:
  [[noreturn]] void fail(const std::string &what) const {
    throw catalogue_error(path_ + ": HDU " + std::to_string(hdu_) + ": " + what);
  }
  // Reports card_ and key_ as they stand, so a caller must point them at the card it blames. Cards
  // count from 1; an empty key_ is left out of the message.
  [[noreturn]] void fail_card(const std::string &what) const {
    std::string shown;
    for (char c : key_)
      shown += c;
    throw catalogue_error(path_ + ": HDU " + std::to_string(hdu_) + ", card " +
                          std::to_string(card_) + (shown.empty() ? "" : " (" + shown + ")") + ": " +
                          what);
  }

  // The cards of the header that starts at offset at; fills cards_ and keys.
  void read_cards(std::uint64_t at) {
    cards_.clear();
    char block[block_bytes];
    for (std::uint64_t b = at;; b += block_bytes) {
      // Tested before the read, so a header cut short is reported as such and not as a read error.
      if (b + block_bytes > size_) {
        card_ = cards_.size() + 1;
        key_.clear();
        if (hdu_ == 1 && cards_.empty())
          fail("the file is shorter than one 2880-byte header block");
        // Counts the cards of the full blocks plus the whole cards in the rest: one block and 200
        // bytes more give 36 + 2 = 38.
        fail("the file ends before the END card of the header (" +
             std::to_string(cards_.size() + (size_ - std::min(b, size_)) / card_bytes) + " cards)");
      }
      if (!read_at(block, block_bytes, b))
        fail(std::string("cannot read the header: ") + std::strerror(errno));
      for (std::size_t i = 0; i < cards_per_block; ++i) {
        const std::string c(block + i * card_bytes, card_bytes);
        cards_.push_back(c);
        // The five blanks belong to the keyword field, so a longer keyword that begins with END
        // does not stop the reading. END itself is kept as the last of cards_.
        if (c.compare(0, 8, "END     ") == 0) {
          card_ = cards_.size();
          key_ = "END";
          if (c.find_first_not_of(' ', 3) != std::string::npos)
            fail_card("text after END");
          // Data begin at the next block boundary, however early in its block END stands; the
          // cards after END in that block are not looked at.
          data_start_ = b + block_bytes;
          return;
        }
      }
    }
  }

  // pread may deliver fewer bytes than asked for, so it is repeated until the buffer is full. It
  // does not move the descriptor's file offset.
  bool read_at(char *buffer, std::size_t n, std::uint64_t offset) const {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_, buffer + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0) {
        // At the end of the file pread returns 0 and sets no errno, yet the caller builds its
        // message from errno.
        if (r == 0)
          errno = EIO;
        return false;
      }
      got += static_cast<std::size_t>(r);
    }
    return true;
  }

  // Checks one card's syntax (note 1); returns its keyword and value.
  void check_card(const std::string &c, std::string &key, card_value &v, bool &has_value) {
    // A provisional name from the raw first eight columns, so that a bad byte anywhere in the card
    // can be reported along with its keyword.
    key_ = c.substr(0, 8);
    while (!key_.empty() && key_.back() == ' ')
      key_.pop_back();
    for (char k : key_)
      if (static_cast<unsigned char>(k) < 0x20 || static_cast<unsigned char>(k) > 0x7e)
        key_.clear();
    for (std::size_t i = 0; i < card_bytes; ++i) {
      const unsigned char u = static_cast<unsigned char>(c[i]);
      if (u < 0x20 || u > 0x7e) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", u);
        fail_card(std::string("a byte ") + hex + " at column " + std::to_string(i + 1) +
                  ", not ASCII text");
      }
    }
    // The keyword ends at the first blank, and the loops below want its characters legal and the
    // rest of the eight columns blank. Eight blanks give an empty keyword, which is treated as a
    // comment card.
    std::size_t n = 0;
    while (n < 8 && c[n] != ' ')
      ++n;
    key = c.substr(0, n);
    key_ = key;
    for (std::size_t i = 0; i < n; ++i) {
      const char k = c[i];
      if (!((k >= 'A' && k <= 'Z') || is_digit(k) || k == '-' || k == '_'))
        fail_card("a keyword of characters other than A-Z, 0-9, '-' and '_'");
    }
    for (std::size_t i = n; i < 8; ++i)
      if (c[i] != ' ')
        fail_card("a keyword with a blank inside it");
    has_value = false;
    v = card_value();
    const char *b = c.data();
    const char *e = b + card_bytes;
    std::string wrong;
    if (key == "COMMENT" || key == "HISTORY" || key.empty()) {
      return;
    } else if (key == "CONTINUE") {
      // The string is checked but has_value stays false, so read_header passes over the card; the
      // text is not joined to the value it continues.
      if (c[8] != ' ' || c[9] != ' ')
        fail_card("a CONTINUE card without blanks in columns 9 and 10");
      wrong = parse_value(b + 10, e, v);
      if (wrong.empty() && v.kind != card_value::string)
        wrong = "a CONTINUE card without a string";
    } else if (key == "HIERARCH") {
      const std::size_t eq = c.find('=', 9);
      if (eq == std::string::npos)
        return; // text
      for (std::size_t i = 9; i < eq; ++i)
        if (c[i] == '\'' || c[i] == '/')
          fail_card("a HIERARCH name with a quote or '/' in it");
      // The library takes a HIERARCH name for the keyword itself.
      std::string name = c.substr(9, eq - 9);
      // For a name of blanks alone the first erase empties it; the second then gets npos + 1,
      // which is 0, and is harmless.
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      if (interpreted_keyword(name))
        fail_card("a HIERARCH card naming " + name + ", a keyword that the library reads");
      wrong = parse_value(b + eq + 1, e, v);
      has_value = true;
    } else if (c[8] == '=') {
      if (c[9] != ' ')
        fail_card("'=' in column 9 without a blank after it");
      wrong = parse_value(b + 10, e, v);
      has_value = true;
    } else if (c.find('=', 8) != std::string::npos) {
      // The library takes the text after such an '=' for a value of its own reading.
      fail_card("an '=' away from columns 9 and 10, where a value indicator stands");
    }
    if (!wrong.empty())
      fail_card(wrong);
  }

  // The value of a keyword that must be an integer from low to high.
  long long need_integer(const card_value &v, long long low, long long high, const char *what) {
    if (v.kind != card_value::integer)
      fail_card("not an integer");
    if (!v.integer_in_range || v.whole < low || v.whole > high)
      fail_card(std::string("an integer out of the range of ") + what + " (" + std::to_string(low) +
                " to " + std::to_string(high) + ")");
    return v.whole;
  }

  // The card at position i (from 0) must be keyword key.
  const card_value &mandatory(std::size_t i, const std::string &key) {
    // Makes the card current, so that a check made right after the call blames the right one. The
    // reference points into values_ and holds until the next header is read.
    if (i >= values_.size() || keys_[i] != key) {
      card_ = i + 1;
      key_ = i < keys_.size() ? keys_[i] : "";
      fail_card("here the keyword " + key + " is wanted");
    }
    card_ = i + 1;
    key_ = key;
    if (!has_value_[i])
      fail_card("no value (\"= \" in columns 9 and 10)");
    return values_[i];
  }

  // False on overflow. The operands are copies, so r may be the same variable as one of them, as
  // the running products below use it.
  static bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t &r) {
    return !__builtin_mul_overflow(a, b, &r);
  }
  static bool add(std::uint64_t a, std::uint64_t b, std::uint64_t &r) {
    return !__builtin_add_overflow(a, b, &r);
  }

  // Reads and checks the header at offset at; true when it is the table (filled into t).
  bool read_header(std::uint64_t at, fits_table &t) {
    read_cards(at);
    keys_.clear();
    values_.clear();
    has_value_.clear();
    // Stops short of the last card, which is END. The three vectors grow together, so one index
    // gives a card's keyword, value and value flag. All cards pass the syntax check before any
    // keyword is interpreted.
    for (std::size_t i = 0; i + 1 < cards_.size(); ++i) {
      card_ = i + 1;
      std::string key;
      card_value v;
      bool has = false;
      check_card(cards_[i], key, v, has);
      keys_.push_back(key);
      values_.push_back(v);
      has_value_.push_back(has);
    }
    // The mandatory keywords, in their order.
    std::size_t i = 0;
    std::string xtension;
    if (hdu_ == 1) {
      const card_value &simple = mandatory(i++, "SIMPLE");
      if (simple.kind != card_value::logical || !simple.truth)
        fail_card("SIMPLE is not T: the file does not follow the FITS standard");
    } else {
      const card_value &x = mandatory(i++, "XTENSION");
      if (x.kind != card_value::string)
        fail_card("not a string in quotes");
      xtension = x.text;
      while (!xtension.empty() && xtension.back() == ' ')
        xtension.pop_back();
    }
    const long long bitpix = need_integer(mandatory(i++, "BITPIX"), -64, 64, "BITPIX");
    if (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 && bitpix != -32 &&
        bitpix != -64)
      fail_card("BITPIX is none of 8, 16, 32, 64, -32, -64");
    const long long naxis = need_integer(mandatory(i++, "NAXIS"), 0, 999, "NAXIS");
    std::vector<std::uint64_t> axes;
    for (long long k = 1; k <= naxis; ++k) {
      const std::string name = "NAXIS" + std::to_string(k);
      axes.push_back(static_cast<std::uint64_t>(
          need_integer(mandatory(i++, name), 0, INT64_MAX, name.c_str())));
    }
    // In the first HDU xtension is empty, so the primary HDU can never be taken for a table.
    const bool table = xtension == "BINTABLE" || xtension == "TABLE";
    std::uint64_t pcount = 0, gcount = 1;
    if (hdu_ > 1) {
      if (xtension != "IMAGE" && !table) {
        card_ = 1;
        key_ = "XTENSION";
        fail_card("an extension of type '" + xtension + "', not a table");
      }
      pcount = static_cast<std::uint64_t>(
          need_integer(mandatory(i++, "PCOUNT"), 0, INT64_MAX, "PCOUNT"));
      gcount = static_cast<std::uint64_t>(
          need_integer(mandatory(i++, "GCOUNT"), 1, INT64_MAX, "GCOUNT"));
    }
    std::size_t tfields = 0;
    if (table) {
      if (bitpix != 8 || naxis != 2) {
        // The mandatory order fixes these numbers: XTENSION is card 1, BITPIX 2 and NAXIS 3.
        card_ = bitpix != 8 ? 2 : 3;
        key_ = bitpix != 8 ? "BITPIX" : "NAXIS";
        fail_card(bitpix != 8 ? "a table's BITPIX is 8" : "a table's NAXIS is 2");
      }
      if (gcount != 1) {
        // Here i has just moved past GCOUNT, and as positions count from 0 and cards from 1, i is
        // GCOUNT's card number and i - 1 is PCOUNT's. With two axes these are 7 and 6.
        card_ = i;
        key_ = "GCOUNT";
        fail_card("a table's GCOUNT is 1");
      }
      if (xtension == "TABLE" && pcount != 0) {
        card_ = i - 1;
        key_ = "PCOUNT";
        fail_card("an ASCII table's PCOUNT is 0");
      }
      tfields =
          static_cast<std::size_t>(need_integer(mandatory(i++, "TFIELDS"), 0, 999, "TFIELDS"));
    }
    // The other keywords that the library reads.
    t.ascii = xtension == "TABLE";
    t.columns.resize(tfields);
    seen_.clear();
    bool groups = false;
    for (std::size_t k = i; k < keys_.size(); ++k) {
      card_ = k + 1;
      key_ = keys_[k];
      const std::string &key = keys_[k];
      const card_value &v = values_[k];
      if (key == "HIERARCH")
        continue;
      column_keyword ck;
      const bool column = split_column_keyword(key, ck);
      if (!has_value_[k]) {
        // The library reads such a card as the keyword with an empty value (a scale of 0).
        if (interpreted_keyword(key))
          fail_card("no value indicator (\"= \" in columns 9 and 10)");
        continue;
      }
      auto need_text = [&] {
        if (v.kind != card_value::string)
          fail_card("not a string in quotes");
      };
      auto need_real = [&] {
        if (v.kind != card_value::integer && v.kind != card_value::real)
          fail_card("not a number");
        // Catches a value such as 1E999, which real_value turns into infinity.
        if (!std::isfinite(v.number))
          fail_card("a number beyond the range of a double");
      };
      if (key == "EXTNAME" || key == "XTENSION" || key == "CHECKSUM" || key == "DATASUM") {
        need_text();
      } else if (key == "BSCALE" || key == "BZERO") {
        need_real();
      } else if (key == "BLANK" || key == "EXTVER" || key == "EXTLEVEL" ||
                 (table && key == "THEAP")) {
        need_integer(v, key == "BLANK" ? INT64_MIN : 0, INT64_MAX, key.c_str());
      } else if (key == "GROUPS" || key == "EXTEND" || key == "ZIMAGE" || key == "ZTABLE") {
        if (v.kind != card_value::logical)
          fail_card("not T or F");
        if (key == "GROUPS")
          groups = v.truth;
        // Refused only when the value is T; a table that carries the keyword with F is read as
        // usual.
        if (table && v.truth && (key == "ZIMAGE" || key == "ZTABLE"))
          fail_card("a tile-compressed HDU, which is not read here");
      } else if (hdu_ == 1 && (key == "PCOUNT" || key == "GCOUNT")) {
        // In the first HDU these two are optional and may stand anywhere, so they replace the
        // defaults of 0 and 1. An extension has already given them among its mandatory keywords.
        const long long n = need_integer(v, key == "GCOUNT" ? 1 : 0, INT64_MAX, key.c_str());
        (key == "PCOUNT" ? pcount : gcount) = static_cast<std::uint64_t>(n);
      }
      if (!column)
        continue;
      // The kind of value is checked in images too, as this comes before the test for a table.
      // TNULL is an integer in a binary table but text in an ASCII one, where it falls to
      // need_text.
      if (ck.root == "TSCAL" || ck.root == "TZERO")
        need_real();
      else if (ck.root == "TBCOL" || (ck.root == "TNULL" && !t.ascii))
        need_integer(v, ck.root == "TBCOL" ? 1 : INT64_MIN, INT64_MAX, key.c_str());
      else
        need_text();
      if (!table)
        continue;
      if (!ck.well_formed)
        fail_card("a column number written with a leading zero or more than 3 digits");
      // Guards the index into t.columns below, which has exactly tfields entries.
      if (ck.column < 1 || static_cast<std::size_t>(ck.column) > tfields)
        fail_card("column " + std::to_string(ck.column) + " of a table of " +
                  std::to_string(tfields) + " columns");
      // emplace leaves an earlier entry in place, so the message can name both cards.
      // check_columns later uses the same map to see whether TFORM and TBCOL were given.
      const auto [place, fresh] = seen_.emplace(key, k + 1);
      if (!fresh)
        fail_card("given twice (cards " + std::to_string(place->second) + " and " +
                  std::to_string(k + 1) + ")");
      fits_column &col = t.columns[static_cast<std::size_t>(ck.column - 1)];
      std::string text = v.text;
      while (!text.empty() && text.back() == ' ')
        text.pop_back();
      // The column roots not named here are checked but not stored. TBCOL counts from 1 and start
      // from 0, so TBCOL = 11 gives start 10; need_integer has refused values below 1, so the
      // subtraction cannot go negative.
      if (ck.root == "TTYPE")
        col.name = text;
      else if (ck.root == "TFORM")
        col.form = text;
      else if (ck.root == "TSCAL")
        col.scale = v.number;
      else if (ck.root == "TZERO")
        col.zero = v.number;
      else if (ck.root == "TNULL")
        col.has_null = true, col.null = v.whole;
      else if (ck.root == "TBCOL")
        col.start = static_cast<std::uint64_t>(v.whole - 1);
    }
    // The size of the data.
    std::uint64_t elements = 0;
    if (naxis > 0) {
      elements = 1;
      // Random groups mark themselves with NAXIS1 = 0. That axis is left out of the product, which
      // would otherwise be 0 and hide the data.
      const bool random_groups = hdu_ == 1 && groups && axes[0] == 0;
      for (std::size_t a = random_groups ? 1 : 0; a < axes.size(); ++a)
        if (!mul(elements, axes[a], elements))
          fail("a data size beyond 2^64 bytes");
    }
    std::uint64_t bytes = 0;
    // PCOUNT counts elements, so it is added before multiplying by the element size and GCOUNT. A
    // table of 30 rows of 100 bytes with PCOUNT = 500 has 3500 bytes.
    if (!add(elements, naxis > 0 ? pcount : 0, bytes) ||
        !mul(bytes, static_cast<std::uint64_t>(bitpix < 0 ? -bitpix : bitpix) / 8, bytes) ||
        !mul(bytes, gcount, bytes))
      fail("a data size beyond 2^64 bytes");
    std::uint64_t padded = bytes;
    // The outer remainder makes the padding 0 when the data already fill whole blocks; 3500 bytes
    // get 2260 more and become 5760. The sum lands in data_end_, where run looks for the next
    // header, and the padding too must be in the file.
    if (!add(bytes, (block_bytes - bytes % block_bytes) % block_bytes, padded) ||
        !add(data_start_, padded, data_end_) || data_end_ > size_)
      fail("the file is too short for the data: " + std::to_string(padded) +
           " bytes (padded to whole 2880-byte blocks) from byte " + std::to_string(data_start_) +
           ", the file has " + std::to_string(size_));
    if (!table)
      return false;
    t.hdu = hdu_;
    // Both axes exist, because a table with NAXIS other than 2 was refused above. The row size
    // must be set before check_columns, which measures the columns against it.
    t.row_bytes = axes[0];
    t.rows = axes[1];
    t.heap_bytes = pcount;
    t.data_start = data_start_;
    check_columns(t);
    return true;
  }

  // Settles where each column lies in a row. Binary columns follow one another without gaps, so at
  // is a running sum: 1J, 3E, 10A start at 0, 4 and 16 and end at 26, which NAXIS1 must equal.
  // ASCII columns are placed by TBCOL and must only end within the row; gaps and overlaps pass.
  void check_columns(fits_table &t) {
    std::uint64_t at = 0;
    for (std::size_t k = 0; k < t.columns.size(); ++k) {
      fits_column &c = t.columns[k];
      c.number = static_cast<int>(k + 1);
      const std::string n = std::to_string(c.number);
      if (seen_.count("TFORM" + n) == 0)
        fail("no TFORM" + n + " for column " + n);
      auto form_wrong = [&](const std::string &what) {
        fail("TFORM" + n + " '" + c.form + "' of column " + n + ": " + what);
      };
      const std::string wrong = t.ascii ? ascii_form(c) : binary_form(c);
      if (!wrong.empty())
        form_wrong(wrong);
      if (!t.ascii && c.has_null && c.repeat > 0 && std::strchr("BIJK", c.code) != nullptr) {
        // The library compares the field with TNULLn cut to the field's width.
        const long long low = c.code == 'B'   ? 0
                              : c.code == 'I' ? INT16_MIN
                              : c.code == 'J' ? INT32_MIN
                                              : INT64_MIN;
        const long long high = c.code == 'B'   ? 255
                               : c.code == 'I' ? INT16_MAX
                               : c.code == 'J' ? INT32_MAX
                                               : INT64_MAX;
        if (c.null < low || c.null > high)
          fail("TNULL" + n + " = " + std::to_string(c.null) + " is beyond the integers of column " +
               n + " (TFORM" + n + " '" + c.form + "')");
      }
      if (t.ascii) {
        if (seen_.count("TBCOL" + n) == 0)
          fail("no TBCOL" + n + " for column " + n);
        std::uint64_t end = 0;
        // end is one past the last byte, so start 10 and width 10 just fit a row of 20.
        if (!add(c.start, c.width, end) || end > t.row_bytes)
          fail("column " + n + " (TBCOL" + n + ", TFORM" + n +
               ") ends beyond NAXIS1 = " + std::to_string(t.row_bytes));
        // A field of an ASCII table holds one value, and ascii_form does not set a repeat count.
        c.repeat = 1;
      } else {
        c.start = at;
        if (!add(at, c.width, at))
          fail("the columns' widths add up beyond 2^64 bytes");
      }
    }
    // A binary table without columns passes only if NAXIS1 is 0.
    if (!t.ascii && at != t.row_bytes)
      fail("the columns' widths add up to " + std::to_string(at) + " bytes, NAXIS1 is " +
           std::to_string(t.row_bytes));
  }

  int fd_;
  // A reference, not a copy: the string must live as long as the reader, which holds for the
  // temporary one in check_fits_table.
  const std::string &path_;
  std::uint64_t size_ = 0;
  int hdu_ = 0;
  // Together with key_ this is the card that fail_card blames, counted from 1.
  std::size_t card_ = 0;
  std::string key_;
  std::vector<std::string> cards_;
  // This and the next two vectors run parallel to cards_, without the END card.
  std::vector<std::string> keys_;
  std::vector<card_value> values_;
  std::vector<bool> has_value_;
  std::map<std::string, std::size_t> seen_; // a column keyword of the table -> its card
  std::uint64_t data_start_ = 0, data_end_ = 0;
};

} // namespace

// Needs a descriptor that is open for reading, and does not close it. HDUs after the first table
// are not looked at, so faults in them go unreported; a file without a table throws.
fits_table check_fits_table(int fd, const std::string &path) {
  return header_reader(fd, path).run();
}

} // namespace tavrim_prep::detail
