#include "datafiles/star_reader.h"

#include <cstring>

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

// The common record, read straight from the characters that the stream already holds: a name
// of at most name_capacity bytes and six numbers of digits, point and exponent with an optional
// sign, each field and the white space after the record lying before the end of the buffer.
// It reads exactly as the character-by-character path below: the character that ends a number
// stays in the buffer where that path would push it back. Anything else (the end of the
// buffer, INF or NAN, a field that is no number, a long name) makes it give up with false,
// having taken nothing from the stream; the fields it stored are stored again, with the same
// values, when the record is read the other way.
bool read_plain_record(input_stream &f, star_record &s, read_outcome &out) {
  const unsigned char *p = f.pos_;
  const unsigned char *const lim = f.lim_;
  std::uint64_t line = f.line;

  while (p < lim && is_white(*p)) {
    if (*p == '\n')
      ++line;
    ++p;
  }
  if (p == lim)
    return false;
  const std::uint64_t name_line = line;
  const unsigned char *const name = p;
  while (p < lim && !is_white(*p))
    ++p;
  const auto name_length = static_cast<std::size_t>(p - name);
  if (p == lim || name_length > name_capacity)
    return false;
  copy_name(s.namestar, name, name_length);
  s.namestar[name_length] = '\0';
  s.name_length = name_length;

  std::uint64_t stop_line = line;
  float *const numbers[6] = {&s.alpha, &s.delta, &s.par, &s.miua, &s.miud, &s.vel};
  for (float *target : numbers) {
    while (p < lim && is_white(*p)) {
      if (*p == '\n')
        ++line;
      ++p;
    }
    stop_line = line;
    if (p == lim)
      return false;

    decimal_record r;
    if (*p == '+' || *p == '-') {
      r.negative = *p == '-';
      ++p;
    }
    // Zeros before the first significant digit count for nothing before the point and as
    // zeros_after_point after it; every digit from the first significant one on counts.
    const unsigned char *const mantissa = p;
    std::uint64_t m = 0;
    std::int64_t digits = 0;
    std::int64_t before_point = 0;
    std::int64_t zeros_after_point = 0;
    while (p < lim && *p == '0')
      ++p;
    for (unsigned d; p < lim && (d = static_cast<unsigned>(*p - '0')) < 10u; ++p) {
      if (digits < 18)
        m = m * 10 + d;
      ++digits;
    }
    before_point = digits;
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
    *target = decimal_to_float(r);
  }
  while (p < lim && is_white(*p)) {
    if (*p == '\n')
      ++line;
    ++p;
  }
  if (p == lim)
    return false; // whether the data ends here is for the stream to find out
  f.pos_ = p;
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
