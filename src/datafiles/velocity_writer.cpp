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

} // namespace

std::size_t format_velocity_line(const char *name, std::size_t name_length, float U, float V,
                                 float W, char *out) noexcept {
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
  char line[velocity_line_capacity];
  const std::size_t n = format_velocity_line(name, name_length, U, V, W, line);
  if (!g.write(line, n))
    return -1;
  return static_cast<int>(n);
}

} // namespace tavrim
