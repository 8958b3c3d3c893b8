// short_copy.h - copies of a few bytes, as names and fields are.
//
// copy_short(to, from, n): copies n bytes like memcpy (the ranges must not overlap). Names and
// fields are mostly under 32 bytes: two overlapping copies of a fixed size cover them without
// the start-up cost of a copy of variable length, which the longer ones take.
//
// Example: copy_short(line + 25 - n, name, n);
#pragma once

#include <cstddef>
#include <cstring>

namespace tavrim {

inline void copy_short(void *to, const void *from, std::size_t n) noexcept {
  auto *const d = static_cast<unsigned char *>(to);
  const auto *const s = static_cast<const unsigned char *>(from);
  if (n >= 16 && n <= 32) {
    std::memcpy(d, s, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else if (n > 0 && n < 4) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  } else if (n > 32) {
    std::memcpy(d, s, n);
  }
}

} // namespace tavrim
