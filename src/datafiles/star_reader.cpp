#include "datafiles/star_reader.h"

#include <algorithm>
#include <cstring>

#include "datafiles/byte_window.h"
#include "datafiles/powers_of_ten.h"
#include "datafiles/short_copy.h"

namespace tavrim {
namespace {

// ---- The text a record is read from ----------------------------------------------------------
//
// The scanners work on the characters [p, lim) that the stream holds, classified 16 bytes at a
// time (byte_window.h). Where a run of white space, a name or a number reaches lim,
// next_block() takes the held text and obtains the next block, and the scanner goes on there.
// Windows are loaded from any p <= lim (the stream's read-ahead makes that safe); the bits of a
// mask beyond lim are never used.

struct held_cursor {
  explicit held_cursor(held_text t) noexcept : p(t.pos), lim(t.lim) {}

  // The run of set bits of a window's mask from p, cut at lim, and whether it filled the
  // window before lim (so that it may go on beyond it).
  struct run {
    unsigned length;
    bool goes_on;
  };
  run run_in(unsigned mask) const noexcept {
    const unsigned length = run_length(mask);
    const auto left = static_cast<std::size_t>(lim - p);
    if (length >= left)
      return {static_cast<unsigned>(left), false};
    return {length, length == 16};
  }

  const unsigned char *p;
  const unsigned char *lim;
};

// Takes every held character and obtains the next block; false at the end of the data (the
// stream's eof or error is then set, as for a request of a character). Only the stream's
// refill is out of line: the cursor, whose address never leaves the scanners, stays in
// registers.
inline bool next_block(input_stream &f, held_cursor &in) {
  f.take_to(in.lim);
  const bool got = f.refill();
  in = held_cursor(f.held());
  return got;
}

// Skips white space, counting its line feeds into line; false when the data ends.
inline bool skip_white(input_stream &f, held_cursor &in, std::uint64_t &line) {
  for (;;) {
    const byte_window w(in.p);
    const held_cursor::run r = in.run_in(w.white());
    line += count_bits(w.equal('\n') & ((1u << r.length) - 1));
    in.p += r.length;
    if (in.p == in.lim) {
      if (!next_block(f, in))
        return false;
    } else if (!r.goes_on) {
      return true;
    }
  }
}

// Takes the run of bytes up to the next white space or the end of the data, keeping the first
// name_capacity of them in s; returns the run's length.
inline std::size_t take_name(input_stream &f, held_cursor &in, star_record &s) {
  std::size_t n = 0;
  for (;;) {
    const unsigned char *const start = in.p;
    for (;;) {
      const held_cursor::run r = in.run_in(~byte_window(in.p).white() & 0xffffu);
      in.p += r.length;
      if (!r.goes_on)
        break;
    }
    const auto piece = static_cast<std::size_t>(in.p - start);
    if (n < name_capacity)
      copy_short(s.namestar + n, start, piece < name_capacity - n ? piece : name_capacity - n);
    n += piece;
    if (in.p < in.lim || !next_block(f, in))
      return n;
  }
}

// ---- The number syntax -----------------------------------------------------------------------

// The value of n decimal digits (n <= 8) from p: the SWAR sum of eight digit bytes, the first
// digit in the lowest byte; missing leading digits become zeros by the shift.
inline std::uint64_t digits_value(const unsigned char *p, unsigned n) noexcept {
  std::uint64_t w = load_lanes(p);
  // A borrow of a byte beyond the digits only moves upward, into bytes the shift drops (two
  // shifts, so that n = 0 drops all eight).
  w = ((w - 0x3030303030303030u) << (4 * (8 - n))) << (4 * (8 - n));
  w = w * 10 + (w >> 8); // pairs of digits in every other byte
  constexpr std::uint64_t pairs = 0x000000ff000000ffu;
  w = (((w & pairs) * (100 + (1000000ull << 32))) +
       (((w >> 16) & pairs) * (1 + (10000ull << 32)))) >>
      32;
  return w;
}

// Inlined wherever used, so that the cursor and the record stay in registers.
#define TAVRIM_HOT __attribute__((always_inline)) inline

constexpr const std::uint64_t (&ten_to)[19] = powers_of_ten<std::uint64_t, 19>.at;

// The decimal digits of m < 10^18 (none for 0): floor(log10 2 * bits) is the count or one less.
inline std::int64_t decimal_digits(std::uint64_t m) noexcept {
  const auto bits = static_cast<unsigned>(64 - __builtin_clzll(m | 1));
  const unsigned d = (bits * 1233) >> 12;
  return d + (m >= ten_to[d]);
}

// One number's text, scanned into a decimal_record: [+|-] then INF or NAN (capitals, only after
// a sign), or digits with at most one point and at least one digit, then optionally e|E, [+|-],
// digits. scan() takes characters from p up to lim and says whether the number is complete,
// is no number (p then stands at the character that broke it, which is not taken), or goes on
// beyond lim; then the caller hands the next characters to scan() again, or calls at_end()
// when the data has ended. Digit runs are found 16 bytes at a time and summed 8 at a time.
class number_scanner {
public:
  enum class step { number, no_number, more };

  // Fills r, which must be a fresh record.
  explicit number_scanner(decimal_record &r) noexcept : r_(r) {}
  number_scanner(const number_scanner &) = delete;
  number_scanner &operator=(const number_scanner &) = delete;

  TAVRIM_HOT step scan(held_cursor &in) noexcept {
    switch (phase_) {
    case phase::start:
      if (*in.p != '+' && *in.p != '-') {
        phase_ = phase::whole;
        return scan_mantissa(in);
      }
      r_.negative = *in.p == '-';
      ++in.p;
      phase_ = phase::sign;
      [[fallthrough]];
    case phase::sign:
      if (in.p == in.lim)
        return step::more;
      if (*in.p == 'I' || *in.p == 'N') {
        r_.form = *in.p == 'I' ? decimal_record::kind::infinity : decimal_record::kind::nan;
        word_ = *in.p == 'I' ? "NF" : "AN";
        ++in.p;
        phase_ = phase::word;
      } else {
        phase_ = phase::whole;
        return scan_mantissa(in);
      }
      [[fallthrough]];
    case phase::word:
      for (; *word_ != '\0'; ++word_, ++in.p) {
        if (in.p == in.lim)
          return step::more;
        if (*in.p != static_cast<unsigned char>(*word_))
          return step::no_number;
      }
      return step::number;
    case phase::whole:
    case phase::fraction:
      return scan_mantissa(in);
    case phase::exponent:
    case phase::exponent_digits:
      return scan_exponent(in);
    }
    return step::no_number;
  }

  // The data ended where scan() wanted more.
  TAVRIM_HOT step at_end() noexcept {
    switch (phase_) {
    case phase::whole:
    case phase::fraction:
      return end_mantissa();
    case phase::exponent:
    case phase::exponent_digits:
      return step::number;
    default:
      return step::no_number;
    }
  }

private:
  enum class phase : std::uint8_t { start, sign, word, whole, fraction, exponent, exponent_digits };

  TAVRIM_HOT step scan_mantissa(held_cursor &in) noexcept {
    if (phase_ == phase::whole) {
      take_digits(in);
      if (in.p == in.lim)
        return step::more;
      if (*in.p != '.')
        return after_mantissa(in);
      ++in.p;
      point_ = true;
      before_point_ = r_.digits;
      zeros_at_point_ = leading_zeros_;
      phase_ = phase::fraction;
    }
    take_digits(in);
    if (in.p == in.lim)
      return step::more;
    return after_mantissa(in);
  }

  TAVRIM_HOT step after_mantissa(held_cursor &in) noexcept {
    const step s = end_mantissa();
    if (s != step::number || (*in.p | 0x20) != 'e')
      return s;
    ++in.p;
    phase_ = phase::exponent;
    return scan_exponent(in);
  }

  TAVRIM_HOT step end_mantissa() noexcept {
    if (r_.digits == 0 && leading_zeros_ == 0)
      return step::no_number; // no digit at all: a sign or a point alone
    const std::int64_t before = point_ ? before_point_ : r_.digits;
    // Where no significant digit stands before the point, the zeros between the point and the
    // first significant one shift it.
    r_.point_shift = before > 0 ? before : point_ ? zeros_at_point_ - leading_zeros_ : 0;
    return step::number;
  }

  TAVRIM_HOT step scan_exponent(held_cursor &in) noexcept {
    if (phase_ == phase::exponent) {
      if (in.p == in.lim)
        return step::more;
      if (*in.p == '+' || *in.p == '-') {
        negative_exponent_ = *in.p == '-';
        ++in.p;
      }
      phase_ = phase::exponent_digits;
    }
    for (; in.p < in.lim; ++in.p) {
      const auto d = static_cast<unsigned>(*in.p - '0');
      if (d >= 10) {
        r_.exponent = negative_exponent_ ? -exponent_ : exponent_;
        return step::number;
      }
      if (exponent_ < exponent_saturation)
        exponent_ = exponent_ * 10 + static_cast<std::int32_t>(d);
      if (exponent_ > exponent_saturation)
        exponent_ = exponent_saturation;
    }
    r_.exponent = negative_exponent_ ? -exponent_ : exponent_;
    return step::more;
  }

  // Takes the run of digits from p, up to lim: zeros before the first significant digit are
  // counted apart, the first 18 significant digits summed, later ones only counted.
  TAVRIM_HOT void take_digits(held_cursor &in) noexcept {
    for (;;) {
      const byte_window w(in.p);
      const held_cursor::run r = in.run_in(w.digits());
      // Zeros before the first significant digit, taken without a branch on whether there
      // is one yet.
      unsigned zeros = std::min(run_length(w.equal('0')), r.length);
      zeros &= 0u - static_cast<unsigned>(r_.digits == 0);
      leading_zeros_ += zeros;
      add_significant(in.p + zeros, r.length - zeros);
      in.p += r.length;
      if (!r.goes_on)
        return;
    }
  }

  TAVRIM_HOT void add_significant(const unsigned char *p, unsigned n) noexcept {
    constexpr std::int64_t kept = 18;
    std::uint64_t &m = r_.significand;
    const std::int64_t room = kept - r_.digits;
    r_.digits += n;
    if (n <= room && n <= 8) { // mostly
      m = m * ten_to[n] + digits_value(p, n);
      return;
    }
    // Digits beyond the first 18 are only counted.
    const unsigned k = room <= 0 ? 0u : n < room ? n : static_cast<unsigned>(room);
    const unsigned first = k < 8 ? k : 8;
    m = m * ten_to[first] + digits_value(p, first);
    m = m * ten_to[k - first] + digits_value(p + first, k - first);
  }

  // The record's significand sums the first 18 significant digits, its digits counts them all.
  decimal_record &r_;
  phase phase_ = phase::start;
  bool point_ = false;
  bool negative_exponent_ = false;
  const char *word_ = "";
  std::int64_t leading_zeros_ = 0;  // zeros before the first nonzero digit
  std::int64_t before_point_ = 0;   // significant digits before the point
  std::int64_t zeros_at_point_ = 0; // leading zeros before the point
  std::int32_t exponent_ = 0;
};

// A field that a window route has read: the digits m (below 10^18, so that every digit is
// significant and kept) with the point fraction places before their end (at most 19), and the
// sign.
struct window_number {
  std::uint64_t m;
  unsigned fraction;
  bool negative;
};

// Takes a field that a window route has read, and the field's end, end bytes from p, with the
// line feeds of the white space before it (a mask of them).
TAVRIM_HOT void take_field(held_cursor &in, std::uint64_t &line, window_number &n,
                           unsigned newlines, bool negative, std::uint64_t m, unsigned fraction,
                           unsigned end) noexcept {
  n.m = m;
  n.fraction = fraction;
  n.negative = negative;
  line += count_bits(newlines);
  in.p += end;
}

// The common field, whole in the 16 bytes from p: the white space before it (its line feeds
// counted into line), then [+|-], at most 8 digits, optionally a point and at most 8 digits, at
// least one digit, ended inside the window and before lim by a byte that is neither a digit, a
// second point nor e|E. The window only classifies: the sign and the digits' extent come from
// its masks without a branch on the data, and give the number of which the scanner would make
// its record. Anything else (a sign before INF or NAN included) is left to the scanner, with
// nothing taken.
TAVRIM_HOT bool read_plain_field(held_cursor &in, std::uint64_t &line, window_number &n) noexcept {
  const byte_window w(in.p);
  const unsigned white = w.white();
  const unsigned skip = run_length(white);
  if (skip >= 15)
    return false;
  const unsigned char c = in.p[skip];
  const unsigned sign = (c == '+') | (c == '-');
  const unsigned start = skip + sign;
  // The end comes from one count over digits and points, so that the next field's place is
  // known early; whether the run is a number is checked beside it.
  const unsigned digits = w.digits() >> start;
  const unsigned points = w.equal('.') >> start;
  const unsigned run = run_length(digits | points);
  const unsigned end = start + run;
  const unsigned point = points & ((1u << run) - 1);
  const unsigned whole = point != 0 ? static_cast<unsigned>(__builtin_ctz(point)) : run;
  const unsigned fraction = point != 0 ? run - whole - 1 : 0;
  if (end >= 16 || in.p + end >= in.lim || (in.p[end] | 0x20) == 'e' ||
      (point & (point - 1)) != 0 || (digits & ((1u << run) - 1)) == 0 || whole > 8 || fraction > 8)
    return false;
  const unsigned char *const text = in.p + start;
  const std::uint64_t m =
      digits_value(text, whole) * ten_to[fraction] + digits_value(text + whole + 1, fraction);
  take_field(in, line, n, w.equal('\n') & ((1u << skip) - 1), c == '-', m, fraction, end);
  return true;
}

// m followed by the n decimal digits from p, 8 at a time.
TAVRIM_HOT std::uint64_t append_digits(std::uint64_t m, const unsigned char *p,
                                       unsigned n) noexcept {
  for (; n > 8; n -= 8, p += 8)
    m = m * ten_to[8] + digits_value(p, 8);
  return m * ten_to[n] + digits_value(p, n);
}

// A longer field, whole in the 32 bytes from p, where read_plain_field declines one for its
// length (the shortest text of a double has up to 17 significant digits): the white space
// before it ending within the first 16 bytes, then [+|-], digits with at most one point, at most 19
// digits in all and a value below 10^18 (so that every digit is significant and kept), ended
// before lim by a byte that is neither a digit, a second point nor e|E. The number is the
// scanner's, as read_plain_field takes it; anything else is left to the scanner, with nothing
// taken.
TAVRIM_HOT bool read_long_field(held_cursor &in, std::uint64_t &line, window_number &n) noexcept {
  const byte_window low(in.p);
  const byte_window high(in.p + 16);
  const unsigned skip = run_length(low.white());
  if (skip == 16)
    return false;
  const unsigned char c = in.p[skip];
  const unsigned sign = (c == '+') | (c == '-');
  const unsigned start = skip + sign;
  const std::uint32_t digits = (low.digits() | (high.digits() << 16)) >> start;
  const std::uint32_t points = (low.equal('.') | (high.equal('.') << 16)) >> start;
  // At most 32 (start may be 0: a number right after the end of another)
  const auto run = static_cast<unsigned>(__builtin_ctzll(~std::uint64_t{digits | points}));
  const unsigned end = start + run;
  if (end >= 32 || in.p + end >= in.lim)
    return false;
  const std::uint32_t point = points & ((std::uint32_t{1} << run) - 1);
  const unsigned whole = point != 0 ? static_cast<unsigned>(__builtin_ctz(point)) : run;
  const unsigned fraction = point != 0 ? run - whole - 1 : 0;
  if ((in.p[end] | 0x20) == 'e' || (point & (point - 1)) != 0 ||
      (digits & ((std::uint32_t{1} << run) - 1)) == 0 || whole + fraction > 19)
    return false;
  const unsigned char *const text = in.p + start;
  const std::uint64_t m = append_digits(append_digits(0, text, whole), text + whole + 1, fraction);
  if (m >= ten_to[18])
    return false;
  take_field(in, line, n, low.equal('\n') & ((1u << skip) - 1), c == '-', m, fraction, end);
  return true;
}

// Scans a number whose first character is at p (not white space); false when none can be
// formed, p then at the character that broke it. Out of line, on a copy of the cursor, so that
// the record's loop keeps its own in registers.
struct scanned {
  held_cursor in;
  decimal_record r;
  bool number;
};
__attribute__((noinline)) scanned scan_at(input_stream &f, held_cursor in) {
  decimal_record r;
  number_scanner scanner(r);
  number_scanner::step s;
  while ((s = scanner.scan(in)) == number_scanner::step::more) {
    if (!next_block(f, in)) {
      s = scanner.at_end();
      break;
    }
  }
  return {in, r, s == number_scanner::step::number};
}

// The sign by its bit, without a branch on it (a negation flips just that bit).
TAVRIM_HOT float with_sign(float f, bool negative) noexcept {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  bits |= static_cast<std::uint32_t>(negative) << 31;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The converters: a number of at most 18 significant digits and at most 22 places after the
// point, once the exponent is applied, by one double product with a margin (quotient_to_float),
// the rest, and the rare quotient near a float midpoint, by the general conversion.
TAVRIM_HOT float to_float(const decimal_record &r) noexcept {
  if (r.form == decimal_record::kind::finite) {
    const std::int64_t decimals = r.digits - r.point_shift - r.exponent;
    float f;
    // At most 18 significant digits: the significand holds them all and is below 10^18.
    if (r.digits <= 18 && decimals >= 0 && decimals <= 22 &&
        quotient_to_float(r.significand, static_cast<int>(decimals), false, f))
      return with_sign(f, r.negative);
  }
  const decimal_record general = r; // a copy goes out of line: r itself stays in registers
  return decimal_to_float(general);
}

// The record that the scanner makes of a window route's number: the zeros before the first
// significant digit add nothing to m, so its digits are the significant ones, and the point
// stands fraction places before their end.
__attribute__((noinline)) float window_to_float_general(window_number n) noexcept {
  decimal_record r;
  r.form = decimal_record::kind::finite;
  r.negative = n.negative;
  r.significand = n.m;
  r.digits = decimal_digits(n.m);
  r.point_shift = r.digits - n.fraction;
  r.exponent = 0;
  return decimal_to_float(r);
}

// A window route's number: m < 10^18 and fraction <= 19 always meet quotient_to_float's bounds.
TAVRIM_HOT float window_to_float(const window_number &n) noexcept {
  float f;
  if (quotient_to_float(n.m, static_cast<int>(n.fraction), false, f))
    return with_sign(f, n.negative);
  return window_to_float_general(n);
}

#undef TAVRIM_HOT

} // namespace

std::optional<decimal_record> scan_number(input_stream &f) {
  held_cursor in(f.held());
  std::optional<decimal_record> r;
  if (skip_white(f, in, f.line)) {
    const scanned got = scan_at(f, in);
    in = got.in;
    if (got.number)
      r = got.r;
  }
  f.take_to(in.p);
  return r;
}

read_outcome read_star_record(input_stream &f, star_record &s) {
  read_outcome out;
  held_cursor in(f.held());
  std::uint64_t line = f.line;
  if (!skip_white(f, in, line)) {
    out.fields = end_of_input;
  } else {
    out.line = line;
    const std::size_t n = take_name(f, in, s);
    const std::size_t kept = n < name_capacity ? n : name_capacity;
    s.namestar[kept] = '\0';
    s.name_length = kept;
    out.name_cut = n > name_capacity;
    // Kept in locals until the end: out is the caller's memory.
    int fields = 1;
    std::uint64_t stop_line = 0;
    float *const numbers[6] = {&s.alpha, &s.delta, &s.par, &s.miua, &s.miud, &s.vel};
    for (float *target : numbers) {
      // The window routes' numbers meet the product's bounds by their extent: they are
      // converted without the record the scanner would make of them.
      window_number number;
      if (read_plain_field(in, line, number) || read_long_field(in, line, number)) {
        stop_line = line;
        *target = window_to_float(number);
      } else {
        const bool more = skip_white(f, in, line);
        stop_line = line;
        if (!more)
          break;
        const scanned got = scan_at(f, in);
        in = got.in;
        if (!got.number) {
          out.not_a_number = true;
          break;
        }
        *target = to_float(got.r);
      }
      ++fields;
    }
    if (fields == record_fields)
      skip_white(f, in, line);
    out.fields = fields;
    out.stop_line = stop_line;
  }
  f.take_to(in.p); // the character at p is the next
  f.line = line;
  return out;
}

const char *field_name(int field) {
  static const char *const names[] = {"",
                                      "name",
                                      "alpha (right ascension)",
                                      "delta (declination)",
                                      "parallax",
                                      "miua (proper motion in right ascension)",
                                      "miud (proper motion in declination)",
                                      "velocity (radial velocity)"};
  return field >= 1 && field <= 7 ? names[field] : "";
}

} // namespace tavrim
