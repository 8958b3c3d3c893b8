#include "datafiles/velocity_writer.h"

#include <cstring>

namespace tavrim {
namespace {

constexpr std::size_t name_width = 25;
constexpr std::size_t number_width = 5;

char *put_number(char *p, float value) noexcept {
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
