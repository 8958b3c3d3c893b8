#include "datafiles/star_reader.h"

#include <cstring>
#include <emmintrin.h>

#include "datafiles/powers_of_ten.h"

namespace tavrim {
namespace {

// Skips white space; returns the first other character, taken, or end.
int skip_white(input_stream &f) {
  for (;;) {
    const int c = f.get();
    if (c == input_stream::end)
      return c;
    if (!is_white(c))
      return c;
    if (c == '\n')
      ++f.line;
  }
}

inline void push_back(input_stream &f, int c) {
  if (c != input_stream::end)
    f.unget();
}

inline bool is_digit(int c) { return static_cast<unsigned>(c - '0') < 10u; }

// Scans a number whose first character c has been taken.
std::optional<decimal_record> scan_from(input_stream &f, int c) {
  decimal_record r;
  bool signed_number = false;
  if (c == '+' || c == '-') {
    r.negative = c == '-';
    signed_number = true;
    c = f.get();
  }
  if (signed_number && (c == 'I' || c == 'N')) {
    const char *const rest = c == 'I' ? "NF" : "AN";
    r.form = c == 'I' ? decimal_record::kind::infinity : decimal_record::kind::nan;
    for (int i = 0; i < 2; ++i) {
      c = f.get();
      if (c != rest[i]) {
        push_back(f, c);
        return std::nullopt;
      }
    }
    return r;
  }

  bool any_digit = false;
  bool seen_point = false;
  bool seen_significant = false;
  std::uint64_t m = 0;
  std::int64_t digits = 0;
  std::int64_t before_point = 0;
  std::int64_t zeros_after_point = 0;
  for (;; c = f.get()) {
    if (is_digit(c)) {
      any_digit = true;
      const int d = c - '0';
      if (!seen_significant) {
        if (d == 0) {
          if (seen_point)
            ++zeros_after_point;
          continue;
        }
        seen_significant = true;
      }
      if (digits < 18)
        m = m * 10 + static_cast<std::uint64_t>(d);
      ++digits;
      if (!seen_point)
        ++before_point;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (!any_digit) {
    push_back(f, c);
    return std::nullopt;
  }
  r.significand = m;
  r.digits = digits;
  r.point_shift = before_point > 0 ? before_point : -zeros_after_point;

  if (c == 'e' || c == 'E') {
    c = f.get();
    bool negative_exponent = false;
    if (c == '+' || c == '-') {
      negative_exponent = c == '-';
      c = f.get();
    }
    std::int32_t e = 0;
    for (; is_digit(c); c = f.get()) {
      if (e < exponent_saturation)
        e = e * 10 + (c - '0');
      if (e > exponent_saturation)
        e = exponent_saturation;
    }
    r.exponent = negative_exponent ? -e : e;
  }
  push_back(f, c);
  return r;
}

// Copies a name of n bytes. Catalogue names are short: two overlapping fixed-size copies cover
// them without the start-up cost of a general copy of variable length.
inline void copy_name(char *to, const unsigned char *from, std::size_t n) noexcept {
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n > 16 && n <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else {
    std::memcpy(to, from, n);
  }
}

// ---- The common record, sixteen characters at a time ----------------------------------------
//
// The classes of the 16 bytes from p, one bit a byte (bit i for p[i]). The loads may reach into
// the stream's read-ahead beyond lim; every result that depends on those bytes is thrown away.

inline __m128i load16(const unsigned char *p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline unsigned mask_of(__m128i v) noexcept { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

// 0x09 to 0x0D and 0x20 (signed compares: bytes from 0x80 on are below 9).
inline unsigned white_bits(__m128i v) noexcept {
  const __m128i space = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  const __m128i control =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x08)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x0e)));
  return mask_of(_mm_or_si128(space, control));
}

inline unsigned digit_bits(__m128i v) noexcept {
  return mask_of(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                               _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1))));
}

inline unsigned byte_bits(__m128i v, char c) noexcept {
  return mask_of(_mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
}

// The number of trailing ones of a 16-bit mask (16 when all are set).
inline unsigned run_length(unsigned bits16) noexcept {
  return static_cast<unsigned>(__builtin_ctz(~bits16));
}

// The set bits of a mask: the line feeds among the white space taken, mostly none or one (no
// popcount instruction in the baseline instruction set).
inline std::uint64_t count_bits(unsigned bits) noexcept {
  std::uint64_t n = 0;
  for (; bits != 0; bits &= bits - 1)
    ++n;
  return n;
}

// Skips white space from p, counting the line feeds; the result may lie at or beyond lim, where
// nothing is known.
inline const unsigned char *skip_white_fast(const unsigned char *p, const unsigned char *lim,
                                            std::uint64_t &line) noexcept {
  for (;;) {
    const __m128i v = load16(p);
    const unsigned run = run_length(white_bits(v));
    line += count_bits(byte_bits(v, '\n') & ((1u << run) - 1));
    p += run;
    if (run < 16 || p >= lim)
      return p;
  }
}

// 10^0 .. 10^15: the scales of the short numbers' digits.
constexpr const std::uint64_t (&ten_to)[16] = powers_of_ten<std::uint64_t, 16>.at;

// The value of n decimal digits (n <= 8) from p: the SWAR sum of eight digit bytes, the first
// digit in the lowest byte; missing leading digits become zeros by the shift.
inline std::uint64_t digits_value(const unsigned char *p, unsigned n) noexcept {
  if (n == 0)
    return 0;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  // A borrow of a byte beyond the digits only moves upward, into bytes the shift drops.
  w = (w - 0x3030303030303030u) << (8 * (8 - n));
  w = w * 10 + (w >> 8); // pairs of digits in every other byte
  constexpr std::uint64_t pairs = 0x000000ff000000ffu;
  w = (((w & pairs) * (100 + (1000000ull << 32))) +
       (((w >> 16) & pairs) * (1 + (10000ull << 32)))) >>
      32;
  return w;
}

// The value of n digits (n <= 15) from p.
inline std::uint64_t long_digits_value(const unsigned char *p, unsigned n) noexcept {
  if (n <= 8)
    return digits_value(p, n);
  return digits_value(p, 8) * ten_to[n - 8] + digits_value(p + 8, n - 8);
}

// The float of a short number (at least one digit, at most one point, no exponent): its run of
// run digits and points at text, the masks of its digits and points from text on. false where
// the run is no such number, or its float is left to the general route.
inline bool short_number_float(const unsigned char *text, unsigned run, unsigned digits,
                               unsigned points, bool negative, float &out) noexcept {
  const unsigned in_run = (1u << run) - 1;
  const unsigned point = points & in_run;
  if ((point & (point - 1)) != 0 || (digits & in_run) == 0 || (text[run] | 0x20) == 'e')
    return false;
  const unsigned whole = point != 0 ? static_cast<unsigned>(__builtin_ctz(point)) : run;
  const unsigned fraction = point != 0 ? run - whole - 1 : 0;
  const std::uint64_t m = long_digits_value(text, whole) * ten_to[fraction] +
                          long_digits_value(text + whole + 1, fraction);
  return short_decimal_to_float(m, static_cast<int>(fraction), negative, out);
}

// The usual field, whole in the 16 bytes from p: the white space before it (its line feeds
// counted into line), an optional sign and a short number whose end lies in the window and
// before lim. false, with nothing taken, for anything else.
inline bool read_short_field(const unsigned char *&p, const unsigned char *lim, std::uint64_t &line,
                             float &out) noexcept {
  const __m128i v = load16(p);
  const unsigned skip = run_length(white_bits(v));
  if (skip >= 15)
    return false;
  const unsigned char c = p[skip];
  const bool negative = c == '-';
  const unsigned start = skip + static_cast<unsigned>(negative || c == '+');
  const unsigned digits = digit_bits(v) >> start;
  const unsigned points = byte_bits(v, '.') >> start;
  const unsigned run = run_length(digits | points);
  const unsigned end = start + run;
  if (end >= 16 || p + end >= lim ||
      !short_number_float(p + start, run, digits, points, negative, out))
    return false;
  line += count_bits(byte_bits(v, '\n') & ((1u << skip) - 1));
  p += end;
  return true;
}

// A short number from p (its sign taken) in the 16 bytes from there, where the field did not
// fit the window with its white space.
inline bool read_short_number(const unsigned char *&p, const unsigned char *lim, bool negative,
                              float &out) noexcept {
  const __m128i v = load16(p);
  const unsigned digits = digit_bits(v);
  const unsigned points = byte_bits(v, '.');
  const unsigned run = run_length(digits | points);
  if (run == 16 || p + run >= lim || !short_number_float(p, run, digits, points, negative, out))
    return false;
  p += run;
  return true;
}

// The general loop for one number's text from p (its sign taken): digits, point and exponent,
// exactly as the character-by-character path reads them. false where the number is not plain
// or reaches lim.
inline bool read_plain_number(const unsigned char *&at, const unsigned char *lim, bool negative,
                              float &out) noexcept {
  const unsigned char *p = at;
  decimal_record r;
  r.negative = negative;
  // Zeros before the first significant digit count for nothing before the point and as
  // zeros_after_point after it; every digit from the first significant one on counts.
  const unsigned char *const mantissa = p;
  std::uint64_t m = 0;
  std::int64_t digits = 0;
  std::int64_t zeros_after_point = 0;
  while (p < lim && *p == '0')
    ++p;
  for (unsigned d; p < lim && (d = static_cast<unsigned>(*p - '0')) < 10u; ++p) {
    if (digits < 18)
      m = m * 10 + d;
    ++digits;
  }
  const std::int64_t before_point = digits;
  if (p < lim && *p == '.') {
    ++p;
    if (digits == 0) {
      for (; p < lim && *p == '0'; ++p)
        ++zeros_after_point;
    }
    for (unsigned d; p < lim && (d = static_cast<unsigned>(*p - '0')) < 10u; ++p) {
      if (digits < 18)
        m = m * 10 + d;
      ++digits;
    }
  }
  // A digit was taken unless the mantissa is empty or a lone point.
  const auto taken = static_cast<std::size_t>(p - mantissa);
  const bool any_digit = taken > 1 || (taken == 1 && *mantissa != '.');
  if (p == lim || !any_digit)
    return false;
  r.significand = m;
  r.digits = digits;
  r.point_shift = before_point > 0 ? before_point : -zeros_after_point;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool negative_exponent = false;
    if (p < lim && (*p == '+' || *p == '-')) {
      negative_exponent = *p == '-';
      ++p;
    }
    std::int32_t e = 0;
    for (; p < lim && is_digit(*p); ++p) {
      if (e < exponent_saturation)
        e = e * 10 + (*p - '0');
      if (e > exponent_saturation)
        e = exponent_saturation;
    }
    if (p == lim)
      return false;
    r.exponent = negative_exponent ? -e : e;
  }
  out = decimal_to_float(r);
  at = p;
  return true;
}

// The common record, read straight from the characters that the stream already holds: a name
// of at most name_capacity bytes and six numbers of digits, point and exponent with an optional
// sign, each field and the white space after the record lying before the end of the buffer.
// It reads exactly as the character-by-character path below: the character that ends a number
// stays in the buffer where that path would push it back. Anything else (the end of the
// buffer, INF or NAN, a field that is no number, a long name) makes it give up with false,
// having taken nothing from the stream; the fields it stored are stored again, with the same
// values, when the record is read the other way.
bool read_plain_record(input_stream &f, star_record &s, read_outcome &out) {
  const held_text held = f.held();
  const unsigned char *p = held.pos;
  const unsigned char *const lim = held.lim;
  std::uint64_t line = f.line;

  p = skip_white_fast(p, lim, line);
  if (p >= lim)
    return false;
  const std::uint64_t name_line = line;
  const unsigned char *const name = p;
  for (;;) {
    const unsigned run = run_length(~white_bits(load16(p)) & 0xffffu); // bytes before white
    p += run;
    if (run < 16 || p >= lim || static_cast<std::size_t>(p - name) > name_capacity)
      break;
  }
  const auto name_length = static_cast<std::size_t>(p - name);
  if (p >= lim || name_length > name_capacity)
    return false;
  copy_name(s.namestar, name, name_length);
  s.namestar[name_length] = '\0';
  s.name_length = name_length;

  std::uint64_t stop_line = line;
  float *const numbers[6] = {&s.alpha, &s.delta, &s.par, &s.miua, &s.miud, &s.vel};
  for (float *target : numbers) {
    if (read_short_field(p, lim, line, *target)) {
      stop_line = line;
      continue;
    }
    p = skip_white_fast(p, lim, line);
    stop_line = line;
    if (p >= lim)
      return false;
    bool negative = false;
    if (*p == '+' || *p == '-') {
      negative = *p == '-';
      ++p;
    }
    if (!read_short_number(p, lim, negative, *target) &&
        !read_plain_number(p, lim, negative, *target))
      return false;
  }
  p = skip_white_fast(p, lim, line);
  if (p >= lim)
    return false; // whether the data ends here is for the stream to find out
  f.take_to(p);
  f.line = line;
  out.fields = record_fields;
  out.line = name_line;
  out.stop_line = stop_line;
  return true;
}

} // namespace

std::optional<decimal_record> scan_number(input_stream &f) {
  const int c = skip_white(f);
  if (c == input_stream::end)
    return std::nullopt;
  return scan_from(f, c);
}

read_outcome read_star_record(input_stream &f, star_record &s) {
  read_outcome out;
  if (read_plain_record(f, s, out))
    return out;
  int c = skip_white(f);
  if (c == input_stream::end) {
    out.fields = end_of_input;
    return out;
  }
  out.line = f.line;
  std::size_t n = 0;
  bool cut = false;
  do {
    if (n < name_capacity)
      s.namestar[n++] = static_cast<char>(c);
    else
      cut = true;
    c = f.get();
  } while (c != input_stream::end && !is_white(c));
  push_back(f, c);
  s.namestar[n] = '\0';
  s.name_length = n;
  out.name_cut = cut;
  out.fields = 1;

  float *const numbers[6] = {&s.alpha, &s.delta, &s.par, &s.miua, &s.miud, &s.vel};
  for (float *target : numbers) {
    c = skip_white(f);
    out.stop_line = f.line;
    if (c == input_stream::end)
      return out;
    const std::optional<decimal_record> r = scan_from(f, c);
    if (!r) {
      out.not_a_number = true;
      return out;
    }
    *target = decimal_to_float(*r);
    ++out.fields;
  }
  c = skip_white(f);
  push_back(f, c);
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
