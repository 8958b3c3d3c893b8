#include "datafiles/velocity_writer.h"

#include <cstdint>
#include <cstring>

#include "datafiles/byte_window.h"
#include "datafiles/digits.h"
#include "datafiles/short_copy.h"

namespace tavrim {
namespace {

constexpr std::size_t name_width = 25;
constexpr std::size_t number_width = 5;

// The number of decimal digits of u, for u below 10^7.
inline int digit_count(std::uint32_t u) noexcept {
  return u < 10        ? 1
         : u < 100     ? 2
         : u < 1000    ? 3
         : u < 10000   ? 4
         : u < 100000  ? 5
         : u < 1000000 ? 6
                       : 7;
}

// A number's field from p, right-justified in number_width columns or wider; returns its end.
// The short route's tenths are laid out here, the others' text comes whole from
// format_one_decimal.
char *put_number(char *p, float value) noexcept {
  if (takes_short_route(value)) {
    const tenths t = short_tenths(value);
    const std::uint32_t whole = t.n / 10;
    const std::size_t length = static_cast<std::size_t>(digit_count(whole)) + 2 + t.negative;
    char *const end = p + (length < number_width ? number_width : length);
    char *q = end;
    *--q = static_cast<char>('0' + t.n % 10);
    *--q = '.';
    q = digits_backward(q, whole);
    if (t.negative)
      *--q = '-';
    while (q > p)
      *--q = ' ';
    return end;
  }
  char text[number_text_capacity];
  const std::size_t n = format_one_decimal(static_cast<double>(value), text);
  for (std::size_t i = n; i < number_width; ++i)
    *p++ = ' ';
  std::memcpy(p, text, n);
  return p + n;
}

// The field of a number whose tenths have at most five digits (|N| < 10^5, so at most four
// before the point), laid out without a branch on its digits or sign (which way those go is as
// good as random): its characters in the low bytes of text, first character lowest, and its
// width, 5 to 7.
struct short_field {
  std::uint64_t text;
  std::size_t width;
};

inline bool make_short_field(float value, short_field &f) noexcept {
  if (!takes_short_route(value))
    return false;
  const tenths t = short_tenths(value);
  const std::uint32_t n = t.n;
  const std::uint32_t whole = n / 10;
  if (whole >= 10000) // 9999.95 and above round up to five digits
    return false;
  // Seven places: sign, four digits, point, tenths; place 0 is the lowest byte.
  const std::uint64_t digits =
      (std::uint64_t{'0' + whole / 1000} << 8) | (std::uint64_t{'0' + whole / 100 % 10} << 16) |
      (std::uint64_t{'0' + whole / 10 % 10} << 24) | (std::uint64_t{'0' + whole % 10} << 32) |
      (std::uint64_t{'.'} << 40) | (std::uint64_t{'0' + n % 10} << 48);
  const unsigned length = 1u + (whole >= 10) + (whole >= 100) + (whole >= 1000);
  // The digits from place 5 - length on are the number's; the places before them are spaces,
  // and the one just before them is the sign of a negative number.
  const std::uint64_t kept = ~std::uint64_t{0} << (8 * (5 - length));
  std::uint64_t text = (digits & kept) | (0x2020202020202020u & ~kept);
  const unsigned sign_shift = 8 * (4 - length);
  const std::uint64_t negative = t.negative;
  text ^= (negative * std::uint64_t{' ' ^ '-'}) << sign_shift;
  const std::size_t used = length + 2 + t.negative;
  f.width = used < number_width ? number_width : used;
  f.text = text >> (8 * (7 - f.width));
  return true;
}

// The line of a name of at most 24 bytes and three short fields, without its line feed: 25
// columns of name, then " U V W", each part placed with fixed-size stores (the fields' words
// reach past their fields, into what the next part overwrites, and the last one up to 7 bytes
// past the line). Returns the line's length, or 0 when the line is not of that kind.
inline std::size_t lay_out_short_line(const char *name, std::size_t name_length, float U, float V,
                                      float W, char *out) noexcept {
  short_field u, v, w;
  if (name_length >= name_width || !make_short_field(U, u) || !make_short_field(V, v) ||
      !make_short_field(W, w))
    return 0;
  static constexpr char blanks[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::memcpy(out, blanks, 32);
  copy_short(out + name_width - name_length, name, name_length);
  unsigned char *p = reinterpret_cast<unsigned char *>(out) + name_width;
  *p++ = ' ';
  store_lanes(p, u.text);
  p += u.width;
  *p++ = ' ';
  store_lanes(p, v.text);
  p += v.width;
  *p++ = ' ';
  store_lanes(p, w.text);
  p += w.width;
  return static_cast<std::size_t>(p - reinterpret_cast<unsigned char *>(out));
}

// The line without its line feed; returns its length. Up to 7 bytes after it may be written.
std::size_t lay_out_line(const char *name, std::size_t name_length, float U, float V, float W,
                         char *out) noexcept {
  if (const std::size_t n = lay_out_short_line(name, name_length, U, V, W, out))
    return n;
  char *p = out;
  for (std::size_t i = name_length; i < name_width; ++i)
    *p++ = ' ';
  std::memcpy(p, name, name_length);
  p += name_length;
  *p++ = ' ';
  p = put_number(p, U);
  *p++ = ' ';
  p = put_number(p, V);
  *p++ = ' ';
  p = put_number(p, W);
  return static_cast<std::size_t>(p - out);
}

} // namespace

std::size_t format_velocity_line(const char *name, std::size_t name_length, float U, float V,
                                 float W, char *out) noexcept {
  const std::size_t n = lay_out_line(name, name_length, U, V, W, out);
  out[n] = '\n';
  return n + 1;
}

int write_velocity_line(output_stream &g, const char *name, std::size_t name_length, float U,
                        float V, float W) {
  // Straight into the stream's buffer when the line fits in its block.
  if (output_stream::placed_text t = g.place(velocity_line_capacity)) {
    const std::size_t n = lay_out_line(name, name_length, U, V, W, t.at());
    t.advance(n);
    t.line_feed();
    g.commit(t);
    return static_cast<int>(n + 1);
  }
  char line[velocity_line_capacity];
  const std::size_t n = format_velocity_line(name, name_length, U, V, W, line);
  if (!g.write(line, n))
    return -1;
  return static_cast<int>(n);
}

} // namespace tavrim
