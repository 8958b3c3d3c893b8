#include "kinematics/trig.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavrim {

bool inside_argument_limit(double a) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  // Biased exponent 1076 is 2^53; infinities and NaNs have 2047.
  return ((bits >> 52) & 0x7ffu) < 1076u;
}

long double signalling_nan() noexcept {
  // Extended format: explicit integer bit set, quiet bit (bit 62) clear, payload nonzero.
  long double x = 0.0L;
  const std::uint64_t significand = 0x8000000000000001ull;
  const std::uint16_t sign_exponent = 0x7fffu;
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &significand, 8);
  std::memcpy(bytes + 8, &sign_exponent, 2);
  std::memcpy(&x, bytes, sizeof x);
  return x;
}

void sin_cos(double a, long double &s, long double &c) noexcept {
  if (!inside_argument_limit(a)) {
    s = signalling_nan();
    c = signalling_nan();
    return;
  }
  const long double x = a;
  s = sinl(x);
  c = cosl(x);
}

} // namespace tavrim
