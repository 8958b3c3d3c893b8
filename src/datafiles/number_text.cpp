#include "datafiles/number_text.h"

#include <cstdint>
#include <cstring>

#include "datafiles/digits.h"
#include "datafiles/powers_of_ten.h"
#include "kinematics/extended.h"

namespace tavrim {
namespace {

__extension__ typedef unsigned __int128 u128;

// Rounds a nonnegative extended x (below 2^64) to the nearest integer, ties to even: the
// conversion to a signed 64-bit integer does it, so from 2^63 up (where x is a whole number)
// 2^63 is taken off first.
std::uint64_t round_half_even(extended x) noexcept {
  const extended two_to_63 = extended::from_raw({false, 16383 + 63, 0x8000000000000000u});
  std::uint64_t high = 0;
  if (x >= two_to_63) {
    x = x - two_to_63; // exact: x is a whole number there
    high = 1ull << 63;
  }
  return high + static_cast<std::uint64_t>(x.to_int64());
}

} // namespace

std::size_t format_one_decimal(double v, char *out) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const std::uint64_t magnitude_bits = bits & 0x7fffffffffffffffull;
  if (magnitude_bits >= 0x7ff0000000000000ull) {
    const char *text = magnitude_bits == 0x7ff0000000000000ull ? (negative ? "-INF" : "+INF")
                                                               : (negative ? "-NAN" : "+NAN");
    std::memcpy(out, text, 4);
    return 4;
  }
  double magnitude;
  std::memcpy(&magnitude, &magnitude_bits, sizeof magnitude);

  char tmp[number_text_capacity];
  char *const end = tmp + sizeof tmp;
  char *p = end;
  if (magnitude < 1e18) {
    // N = |v| * 10 rounded half-even: on the short route in double, else in the extended format
    // (exact either way: a float's 24-bit significand times 10 needs 28 bits).
    std::uint64_t n;
    if (magnitude < static_cast<double>(short_route_limit)) {
      n = short_tenths(static_cast<float>(magnitude)).n;
    } else {
      const extended ten_times = extended::from_double(magnitude) * extended::from_float(10.0f);
      n = round_half_even(ten_times);
    }
    *--p = static_cast<char>('0' + static_cast<int>(n % 10));
    *--p = '.';
    p = digits_backward(p, n / 10, 1);
  } else {
    // A float of 2^24 or more has no fraction: its integer part is the whole value.
    int n = 0;
    for (auto t = static_cast<u128>(magnitude); t != 0; t /= 10)
      ++n;
    // 10^(n - 18) <= 10^21: exact in a double.
    const extended power = extended::from_double(powers_of_ten<double, 22>.at[n - 18]);
    const extended q = extended::from_double(magnitude) / power;
    const std::uint64_t rounded = round_half_even(q);
    *--p = '0';
    *--p = '.';
    for (int i = 0; i < n - 18; ++i)
      *--p = '0';
    p = digits_backward(p, rounded, 18);
  }
  std::size_t k = 0;
  if (negative)
    out[k++] = '-';
  const auto len = static_cast<std::size_t>(end - p);
  std::memcpy(out + k, p, len);
  return k + len;
}

} // namespace tavrim
