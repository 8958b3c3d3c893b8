#include "datafiles/velocity_writer.h"

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace tavrim {
namespace {

constexpr std::size_t name_width = 25;
constexpr std::size_t number_width = 5;

// The nearest integer to x, ties to even (SSE rounds to nearest by default, and the run never
// changes that), for |x| < 2^31.
inline std::int32_t round_to_integer(double x) noexcept { return _mm_cvtsd_si32(_mm_set_sd(x)); }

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

char *put_number(char *p, float value) noexcept {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // A finite value below 10^7 in magnitude, nearly every one: N = |value| * 10 (exact in the
  // extended format) rounded half-even, the text written straight into its field. It is the
  // text that format_one_decimal gives; the others go through it.
  constexpr std::uint32_t ten_to_7 = 0x4b189680u; // the float 10^7, exact
  if ((bits & 0x7fffffffu) < ten_to_7) {
    const bool negative = (bits >> 31) != 0;
    const float magnitude = negative ? -value : value;
    // Exact in double: a float's 24-bit significand times 10 needs 28 bits.
    const auto n =
        static_cast<std::uint32_t>(round_to_integer(static_cast<double>(magnitude) * 10.0));
    std::uint32_t whole = n / 10;
    const std::size_t length = static_cast<std::size_t>(digit_count(whole)) + 2 + negative;
    char *const end = p + (length < number_width ? number_width : length);
    char *q = end;
    *--q = static_cast<char>('0' + n % 10);
    *--q = '.';
    do {
      *--q = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole != 0);
    if (negative)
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

// The field of a number below 10^4 in magnitude, laid out without a branch on its digits or
// sign (which way those go is as good as random): the characters in the low bytes of text,
// first character lowest, and the field's width, 5 to 7.
struct short_field {
  std::uint64_t text;
  std::size_t width;
};

inline bool make_short_field(float value, short_field &f) noexcept {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  constexpr std::uint32_t ten_to_4 = 0x461c4000u; // the float 10^4, exact
  if ((bits & 0x7fffffffu) >= ten_to_4)
    return false;
  const std::uint64_t negative = bits >> 31;
  const float magnitude = negative != 0 ? -value : value;
  const auto n =
      static_cast<std::uint32_t>(round_to_integer(static_cast<double>(magnitude) * 10.0));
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
  text ^= (negative * std::uint64_t{' ' ^ '-'}) << sign_shift;
  const std::size_t used = length + 2 + negative;
  f.width = used < number_width ? number_width : used;
  f.text = text >> (8 * (7 - f.width));
  return true;
}

// The line of a name of at most 24 bytes and three short fields: 25 columns of name, then
// " U V W\n", each part placed with fixed-size stores (the fields' words reach past their
// fields, into what the next part overwrites, and the last one past the line feed).
// Returns the line's length, or 0 when the line is not of that kind.
inline std::size_t format_short_line(const char *name, std::size_t name_length, float U, float V,
                                     float W, char *out) noexcept {
  short_field u, v, w;
  if (name_length >= name_width || !make_short_field(U, u) || !make_short_field(V, v) ||
      !make_short_field(W, w))
    return 0;
  static constexpr char blanks[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::memcpy(out, blanks, 32);
  char *const to = out + name_width - name_length;
  const std::size_t n = name_length;
  if (n >= 16) {
    std::memcpy(to, name, 16);
    std::memcpy(to + n - 8, name + n - 8, 8);
  } else if (n >= 8) {
    std::memcpy(to, name, 8);
    std::memcpy(to + n - 8, name + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, name, 4);
    std::memcpy(to + n - 4, name + n - 4, 4);
  } else if (n > 0) {
    to[0] = name[0];
    to[n / 2] = name[n / 2];
    to[n - 1] = name[n - 1];
  }
  char *p = out + name_width;
  *p++ = ' ';
  std::memcpy(p, &u.text, 8);
  p += u.width;
  *p++ = ' ';
  std::memcpy(p, &v.text, 8);
  p += v.width;
  *p++ = ' ';
  const std::uint64_t last = w.text | (std::uint64_t{'\n'} << (8 * w.width));
  std::memcpy(p, &last, 8);
  p += w.width + 1;
  return static_cast<std::size_t>(p - out);
}

} // namespace

std::size_t format_velocity_line(const char *name, std::size_t name_length, float U, float V,
                                 float W, char *out) noexcept {
  if (const std::size_t n = format_short_line(name, name_length, U, V, W, out))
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
  *p++ = '\n';
  return static_cast<std::size_t>(p - out);
}

int write_velocity_line(output_stream &g, const char *name, std::size_t name_length, float U,
                        float V, float W) {
  // Straight into the stream's buffer when the line fits in its block: the one line feed, at
  // the end, placed as CR LF there.
  if (unsigned char *const room = g.room(velocity_line_capacity)) {
    char *const out = reinterpret_cast<char *>(room);
    const std::size_t n = format_velocity_line(name, name_length, U, V, W, out);
    out[n - 1] = '\r';
    out[n] = '\n';
    g.commit(n, n + 1);
    return static_cast<int>(n);
  }
  char line[velocity_line_capacity];
  const std::size_t n = format_velocity_line(name, name_length, U, V, W, line);
  if (!g.write(line, n))
    return -1;
  return static_cast<int>(n);
}

} // namespace tavrim
