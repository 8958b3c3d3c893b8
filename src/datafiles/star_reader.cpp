#include "datafiles/star_reader.h"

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

} // namespace

std::optional<decimal_record> scan_number(input_stream &f) {
  const int c = skip_white(f);
  if (c == input_stream::end)
    return std::nullopt;
  return scan_from(f, c);
}

read_outcome read_star_record(input_stream &f, star_record &s) {
  read_outcome out;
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
