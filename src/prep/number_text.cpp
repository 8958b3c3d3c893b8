#include "prep/number_text.h"

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrim_prep {
namespace {

__extension__ typedef unsigned __int128 u128;
using u64 = std::uint64_t;

// --- Reading ---------------------------------------------------------------------------------

// 10^0 ... 10^22, every one exact in a double (5^22 < 2^53).
constexpr double exact_powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr u64 two_53 = u64{1} << 53;

// The n < 8 bytes at p as a word, the first in the lowest byte, zeros above them: overlapping
// loads of the same bytes, no byte read outside [p, p + n).
inline u64 load_short(const char *p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t a = 0, b = 0;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    a = __builtin_bswap32(a), b = __builtin_bswap32(b);
#endif
    return a | static_cast<u64>(b) << (8 * (n - 4));
  }
  if (n == 0)
    return 0;
  const auto byte = [p](std::size_t i) {
    return static_cast<u64>(static_cast<unsigned char>(p[i]));
  };
  return byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
}

// Up to 8 bytes from p (before last) as a word, the first in the lowest byte.
inline u64 load_eight(const char *p, const char *last) {
  const std::size_t n = static_cast<std::size_t>(last - p);
  if (n < 8)
    return load_short(p, n);
  u64 w = 0;
  std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

// How many of w's bytes, from the lowest, are decimal digits (8 when all are). A byte that
// is no digit has its top bit set in (b ^ '0') or in (b ^ '0') + 0x76; a carry out of such a
// byte can only reach the bytes after it.
inline int leading_digits(u64 w) {
  const u64 a = w ^ 0x3030303030303030ull;
  const u64 not_digit = (a | (a + 0x7676767676767676ull)) & 0x8080808080808080ull;
  return not_digit == 0 ? 8 : __builtin_ctzll(not_digit) / 8;
}

// The value of the first n <= 8 bytes of w, all digits.
inline u64 digits_value(u64 w, int n) {
  if (n == 0)
    return 0;
  // The digits moved to the top, '0's below them: eight digits with leading zeros.
  w = n == 8 ? w : w << (8 * (8 - n)) | 0x3030303030303030ull >> (8 * n);
  w -= 0x3030303030303030ull;
  w = w * 10 + (w >> 8);
  w = ((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
       ((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
      32;
  return static_cast<std::uint32_t>(w);
}

// --- Writing ---------------------------------------------------------------------------------

// 10^p for p from -293 to 325 as g * 2^e2 with g a 128-bit integer from 2^127 to 2^128: the
// exact top bits of 10^p (exact says nothing is lost) for p >= 0, floor(2^-e2 / 10^-p) for
// p < 0 (never exact). Built once by exact integer arithmetic on 32-bit limbs.
constexpr int power_min = -293, power_max = 325;

struct power_of_ten {
  u64 hi, lo;
  int e2;
  bool exact;
};

struct power_table {
  power_of_ten at[power_max - power_min + 1];
  __attribute__((noinline)) power_table();
};

// An integer as little-endian 32-bit limbs.
using limbs = std::vector<std::uint32_t>;

int bit_length(const limbs &x) {
  int n = static_cast<int>(x.size());
  while (n > 0 && x[static_cast<std::size_t>(n - 1)] == 0)
    --n;
  if (n == 0)
    return 0;
  std::uint32_t top = x[static_cast<std::size_t>(n - 1)];
  int b = 32 * (n - 1);
  while (top != 0)
    ++b, top >>= 1;
  return b;
}

bool bit_at(const limbs &x, int i) {
  const std::size_t w = static_cast<std::size_t>(i / 32);
  return w < x.size() && ((x[w] >> (i % 32)) & 1u) != 0;
}

// The 128 bits of x from bit `from` up (bits below 0 read as zeros), and whether any bit
// below `from` is set.
void top_bits(const limbs &x, int from, u64 &hi, u64 &lo, bool &lost) {
  hi = lo = 0;
  for (int i = 127; i >= 0; --i) {
    const bool b = from + i >= 0 && bit_at(x, from + i);
    if (i >= 64)
      hi |= static_cast<u64>(b) << (i - 64);
    else
      lo |= static_cast<u64>(b) << i;
  }
  lost = false;
  for (int i = 0; i < from && !lost; ++i)
    lost = bit_at(x, i);
}

void multiply(limbs &x, std::uint32_t m) {
  u64 carry = 0;
  for (std::uint32_t &w : x) {
    const u64 t = static_cast<u64>(w) * m + carry;
    w = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0)
    x.push_back(static_cast<std::uint32_t>(carry));
}

void divide(limbs &x, std::uint32_t d) {
  u64 rem = 0;
  for (std::size_t i = x.size(); i-- > 0;) {
    const u64 t = rem << 32 | x[i];
    x[i] = static_cast<std::uint32_t>(t / d);
    rem = t % d;
  }
}

power_table::power_table() {
  limbs ten{1};
  std::vector<int> ten_bits; // bit_length(10^n), n >= 0
  for (int p = 0; p <= power_max; ++p) {
    const int b = bit_length(ten);
    ten_bits.push_back(b);
    power_of_ten &t = at[p - power_min];
    bool lost = false;
    top_bits(ten, b - 128, t.hi, t.lo, lost);
    t.e2 = b - 128;
    t.exact = !lost;
    multiply(ten, 10);
  }
  for (int n = 1; n <= -power_min; ++n) {
    // floor(2^L / 10^n) with L = 127 + bit_length(10^n) lies in (2^127, 2^128).
    const int l = 127 + ten_bits[static_cast<std::size_t>(n)];
    limbs x(static_cast<std::size_t>(l / 32 + 1), 0);
    x[static_cast<std::size_t>(l / 32)] = std::uint32_t{1} << (l % 32);
    int left = n;
    for (; left >= 9; left -= 9)
      divide(x, 1000000000u);
    std::uint32_t rest = 1;
    for (; left > 0; --left)
      rest *= 10;
    divide(x, rest);
    power_of_ten &t = at[-n - power_min];
    bool lost = false;
    top_bits(x, 0, t.hi, t.lo, lost);
    t.e2 = -l;
    t.exact = false;
  }
}

const power_table &powers() {
  static const power_table table;
  return table;
}

// floor(q log10 2) and floor(q log10 2 + log10 3/4) for |q| up to 1100 (checked over every
// binary exponent of a double by the tests).
int floor_log10_pow2(int q) { return (q * 315653) >> 20; }
int floor_log10_three_quarters_pow2(int q) { return (q * 315653 - 131237) >> 20; }

// c times the power's 128 bits, read in units of 2^128 and rounded to odd (its floor, with the
// lowest bit set when it is not an integer): false when the power is truncated and cannot
// decide the floor.
inline __attribute__((always_inline)) bool scaled_to_odd(u64 c, const power_of_ten &t, u64 &out) {
  const u128 low = static_cast<u128>(c) * t.lo, high = static_cast<u128>(c) * t.hi;
  const u64 w0 = static_cast<u64>(low), low1 = static_cast<u64>(low >> 64);
  const u64 w1 = low1 + static_cast<u64>(high);
  out = static_cast<u64>(high >> 64) + (w1 < low1);
  if (t.exact) {
    out |= static_cast<u64>((w0 | w1) != 0);
    return true;
  }
  // The true product lies in (c t, c t + c) in these units: its floor is out and it is no
  // integer unless the fraction comes within c of the next unit.
  out |= 1;
  return w1 != ~u64{0} || ~w0 >= c - 1;
}

// The shortest decimal digits * 10^exp10 of the positive finite double with these bits:
// false when the route cannot decide.
inline __attribute__((always_inline)) bool shortest_digits(u64 bits, u64 &digits, int &exp10) {
  const u64 fraction = bits & ((u64{1} << 52) - 1);
  const int biased = static_cast<int>(bits >> 52);
  const u64 c = biased == 0 ? fraction : fraction | u64{1} << 52;
  const int q = biased == 0 ? -1074 : biased - 1075;
  const bool even = (c & 1) == 0;
  // At a power of two (not the least normal) the double below is half as far as the one above.
  const bool irregular = fraction == 0 && biased > 1;
  const int k = irregular ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
  if (-k < power_min || -k > power_max)
    return false;
  const power_of_ten &t = powers().at[-k - power_min];
  // The double and the ends of its rounding interval in units of 2^(q-2), each times 10^-k
  // and 4: the interval spans at least one unit and under ten. Shifted left so that the
  // product with the power's 128 bits has its units at bit 128.
  const int shift = 128 + t.e2 + q;
  if (shift < 0 || shift > 8)
    return false;
  const u64 cb = (c << 2) << shift, step = u64{1} << shift;
  const u64 cbl = cb - (irregular ? step : 2 * step), cbr = cb + 2 * step;
  u64 vb = 0, vbl = 0, vbr = 0;
  if (!scaled_to_odd(cb, t, vb) || !scaled_to_odd(cbl, t, vbl) || !scaled_to_odd(cbr, t, vbr))
    return false;
  // Rounded to odd, each compares with an even integer as the exact value does; an end of
  // the interval belongs to it when c is even.
  vbl += !even;
  vbr -= !even;
  const u64 s = vb >> 2;
  const u64 sp = s / 10;
  // A multiple of ten in the interval (there can be only one) has a digit fewer; else one of
  // s and s + 1 lies in it, or both, and then the nearer, ties to even. Chosen without
  // branches (the caller drops trailing zeros).
  const bool up_in = vbl <= 40 * sp, wp_in = 40 * sp + 40 <= vbr;
  const bool u_in = vbl <= 4 * s, w_in = 4 * s + 4 <= vbr;
  const u64 middle = 4 * s + 2;
  const u64 nearer_up = static_cast<u64>(vb > middle) | (static_cast<u64>(vb == middle) & s);
  const u64 one_in = static_cast<u64>(u_in != w_in) * ~u64{0};
  const u64 tens = 10 * (sp + wp_in), ones = s + ((w_in & one_in) | (nearer_up & ~one_in & 1));
  const u64 ten_in = static_cast<u64>(up_in != wp_in) * ~u64{0};
  digits = (tens & ten_in) | (ones & ~ten_in);
  exp10 = k;
  return true;
}

// Eight decimal digits of x < 10^8, the first in the lowest byte: each half of four digits
// split into pairs and each pair into digits, side by side in one word.
inline __attribute__((always_inline)) u64 eight_digits(u64 x) {
  const u64 fours = x / 10000 | (x % 10000) << 32;
  const u64 hundreds = (fours * 10486 >> 20) & 0x0000007F0000007Full;
  const u64 pairs = (fours - hundreds * 100) << 16 | hundreds;
  const u64 tens = (pairs * 103 >> 10) & 0x000F000F000F000Full;
  const u64 digits = (pairs - tens * 10) << 8 | tens;
  return digits + 0x3030303030303030ull;
}

// Stores the bytes of x at `at`, the lowest first, on a machine of either byte order.
void store_low_first(char *at, u64 x) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  std::memcpy(at, &x, sizeof x);
}
void store_low_first(char *at, u128 x) {
  store_low_first(at, static_cast<u64>(x));
  store_low_first(at + 8, static_cast<u64>(x >> 64));
}

constexpr u64 powers_of_ten[18] = {1,
                                   10,
                                   100,
                                   1000,
                                   10000,
                                   100000,
                                   1000000,
                                   10000000,
                                   100000000,
                                   1000000000,
                                   10000000000,
                                   100000000000,
                                   1000000000000,
                                   10000000000000,
                                   100000000000000,
                                   1000000000000000,
                                   10000000000000000,
                                   100000000000000000};

// Both tables recomputed by the compiler: each integer power ten times the one before, each
// double the integer 10^i, its digits as an exact integer (10^i = 2^i 5^i, 5^22 < 2^53).
constexpr bool tables_hold() {
  u128 ten = 1;
  for (int i = 0; i < 23; ++i, ten *= 10) {
    if (i < 18 && powers_of_ten[i] != ten)
      return false;
    const u128 five = ten >> i; // 5^i
    if (five >= (u128{1} << 53))
      return false;
    double x = static_cast<double>(static_cast<u64>(five));
    for (int twos = 0; twos < i; ++twos)
      x *= 2;
    if (exact_powers[i] != x)
      return false;
  }
  return true;
}
static_assert(tables_hold(), "a power of ten in the tables is wrong");

// The number of decimal digits of 0 < d < 10^17.
int decimal_length(u64 d) {
  const int t = (64 - __builtin_clzll(d)) * 1233 >> 12;
  return t + (d >= powers_of_ten[t]);
}

// A double's shortest text in parts: the sign, the digits as 17 with zeros after them (the
// leading one, then the other 16 in text order from the lowest byte up), how many are
// significant and the power of ten of the last; or that std::to_chars is to write it.
struct text_parts {
  u128 tail;
  int n;
  int exp10;
  char lead;
  bool negative;
  bool standard;
};

// The parts of x's text: no branch on the digits' values on the way of nearly every double.
inline __attribute__((always_inline)) text_parts parts_of(double x) {
  text_parts r{};
  u64 bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  r.negative = (bits >> 63) != 0;
  bits &= ~(u64{1} << 63);
  u64 digits = 0;
  int k = 0;
  if (bits == 0 || bits >= u64{0x7ff} << 52 || !shortest_digits(bits, digits, k)) {
    r.standard = true;
    return r;
  }
  // A normal double's digits, v 10^-k from c to 10 c (or 40/3 c at a power of two), have 16
  // or 17 digits.
  const int m = bits >= u64{1} << 52 ? 16 + (digits >= powers_of_ten[16]) : decimal_length(digits);
  const u64 all = digits * powers_of_ten[17 - m];
  const u64 high = all / 100000000;
  r.lead = static_cast<char>('0' + high / 100000000);
  r.tail = static_cast<u128>(eight_digits(all % 100000000)) << 64 | eight_digits(high % 100000000);
  // The zeros after the last nonzero digit give the length.
  const u64 zeros = 0x3030303030303030;
  const u64 tail_high = static_cast<u64>(r.tail >> 64) ^ zeros,
            tail_low = static_cast<u64>(r.tail) ^ zeros;
  r.n = tail_high != 0  ? 10 + (63 - __builtin_clzll(tail_high)) / 8
        : tail_low != 0 ? 2 + (63 - __builtin_clzll(tail_low)) / 8
                        : 1;
  const int point = k + m - 1; // the power of ten of the leading digit
  r.exp10 = point - r.n + 1;   // and of the last
  if (r.exp10 > 0 && r.exp10 <= 5 && r.n > 1) {
    // Fixed text of an integer (see write_parts): the digits padded with zeros must be the
    // double's own value.
    const int q = static_cast<int>(bits >> 52) - 1075;
    const u64 c = (bits & ((u64{1} << 52) - 1)) | u64{1} << 52;
    u128 padded = all;
    for (int i = 16; i < point; ++i)
      padded *= 10;
    for (int i = point; i < 16; ++i)
      padded /= 10;
    const bool integer = q >= 0 || (q > -53 && (c & ((u64{1} << -q) - 1)) == 0);
    r.standard = q > 64 || !integer || (q >= 0 ? static_cast<u128>(c) << q : c >> -q) != padded;
  }
  return r;
}

// Writes the text of these parts of x at first; returns its end.
inline __attribute__((always_inline)) char *write_parts(char *first, const text_parts &r,
                                                        double x) {
  if (r.standard)
    return std::to_chars(first, first + shortest_room, x).ptr;
  const int n = r.n, exp10 = r.exp10;
  char *p = first;
  *p = '-';
  p += r.negative;
  // Fixed notation where it is no longer than scientific (whose exponent has two digits here).
  const bool fixed = n == 1 ? exp10 >= -3 && exp10 <= 4 : exp10 >= -(n + 3) && exp10 <= 5;
  // Each part is stored in words, no byte of it read back; what they carry past the text is
  // overwritten or left behind.
  if (!fixed) {
    p[0] = r.lead;
    p[1] = '.';
    store_low_first(p + 2, r.tail);
    p += n > 1 ? n + 1 : 1;
    int e = exp10 + n - 1;
    *p++ = 'e';
    *p++ = e < 0 ? '-' : '+';
    e = e < 0 ? -e : e;
    if (e >= 100) {
      *p++ = static_cast<char>('0' + e / 100);
      e %= 100;
    }
    p[0] = static_cast<char>('0' + e / 10);
    p[1] = static_cast<char>('0' + e % 10);
    return p + 2;
  }
  if (exp10 >= 0) {
    // An integer: the digits, then zeros.
    p[0] = r.lead;
    store_low_first(p + 1, r.tail);
    store_low_first(p + 17, u64{0x3030303030303030});
    return p + n + exp10;
  }
  const int whole = n + exp10;
  if (whole > 0) {
    // The whole part, then the point and the rest again one byte further on.
    p[0] = r.lead;
    store_low_first(p + 1, r.tail);
    p[whole] = '.';
    const u128 fraction = r.tail >> (8 * (whole - 1));
    if (n - whole > 8)
      store_low_first(p + whole + 1, fraction);
    else
      store_low_first(p + whole + 1, static_cast<u64>(fraction));
    return p + n + 1;
  }
  // 0.000ddd: at most three zeros after the point.
  store_low_first(p, u64{0x3030303030302e30});
  p += 2 - whole;
  p[0] = r.lead;
  store_low_first(p + 1, r.tail);
  return p + n;
}

} // namespace

std::from_chars_result read_double(const char *first, const char *last, double &value) {
#if FLT_EVAL_METHOD == 0
  const char *p = first;
  const bool negative = p != last && *p == '-';
  p += negative;
  {
    // A catalogue's decimal: at most 8 digits, a point and at most 8 more, each part as one
    // word. A text of 8 bytes or more gives its first 8 and its last 8 (the fraction at their
    // top), a shorter one a word of all its bytes (the fraction after the point): no load
    // depends on where the point is. Anything else goes on to the digit-by-digit route below.
    const std::size_t length = static_cast<std::size_t>(last - p);
    const u64 head = load_eight(p, last);
    const int whole = leading_digits(head);
    const std::size_t point = static_cast<std::size_t>(whole);
    if (point < length && p[point] == '.') {
      const std::size_t fraction = length - point - 1;
      if (fraction <= 8 && point + fraction > 0) {
        // The fraction's bytes as the lowest of a word, zeros above them.
        u64 tail = 0;
        if (fraction > 0)
          tail = length >= 8 ? load_eight(last - 8, last) >> (8 * (8 - fraction))
                             : head >> (8 * (point + 1));
        if (static_cast<std::size_t>(leading_digits(tail)) >= fraction) {
          const u64 w = digits_value(head, whole) * powers_of_ten[fraction] +
                        digits_value(tail, static_cast<int>(fraction));
          if (w <= two_53) {
            const double x = static_cast<double>(w) / exact_powers[fraction];
            value = negative ? -x : x;
            return {last, std::errc()};
          }
        }
      }
    } else if (whole > 0 && point == length) {
      const double x = static_cast<double>(digits_value(head, whole));
      value = negative ? -x : x;
      return {last, std::errc()};
    }
  }
  u64 w = 0;
  int significant = 0, exp10 = 0;
  bool any = false;
  // Takes a digit into w (leading zeros count for nothing); false beyond 19 significant digits.
  const auto take = [&w, &significant, &any](unsigned d) {
    any = true;
    if (w == 0 && d == 0)
      return true;
    if (significant == 19)
      return false;
    w = w * 10 + d;
    ++significant;
    return true;
  };
  for (; p != last; ++p) {
    const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (d > 9)
      break;
    if (!take(d))
      return std::from_chars(first, last, value);
  }
  if (p != last && *p == '.') {
    for (++p; p != last; ++p) {
      const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
      if (d > 9)
        break;
      --exp10;
      if (!take(d))
        return std::from_chars(first, last, value);
    }
  }
  if (!any)
    return std::from_chars(first, last, value);
  if (p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool below = p != last && *p == '-';
    p += p != last && (*p == '-' || *p == '+');
    const char *const from = p;
    int e = 0;
    for (; p != last; ++p) {
      const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
      if (d > 9)
        break;
      if (p - from == 5)
        return std::from_chars(first, last, value);
      e = e * 10 + static_cast<int>(d);
    }
    if (p == from)
      return std::from_chars(first, last, value);
    exp10 += below ? -e : e;
  }
  if (p != last)
    return std::from_chars(first, last, value);
  if (w == 0) {
    value = negative ? -0.0 : 0.0;
    return {last, std::errc()};
  }
  // A power beyond 10^22 whose surplus the digits take exactly.
  for (; exp10 > 22 && w <= two_53 / 10; --exp10)
    w *= 10;
  if (w > two_53 || exp10 < -22 || exp10 > 22)
    return std::from_chars(first, last, value);
  double x = static_cast<double>(w);
  x = exp10 < 0 ? x / exact_powers[-exp10] : x * exact_powers[exp10];
  value = negative ? -x : x;
  return {last, std::errc()};
#else
  return std::from_chars(first, last, value);
#endif
}

char *write_shortest(char *first, double x) { return write_parts(first, parts_of(x), x); }

char *write_spaced(char *first, const double *x, std::size_t count) {
  // The digits of a few numbers at a time, then their texts: the work on each number's digits
  // is a long chain of products, and these chains overlap.
  constexpr std::size_t batch = 8;
  for (std::size_t at = 0; at < count; at += batch) {
    const std::size_t n = count - at < batch ? count - at : batch;
    text_parts parts[batch];
    for (std::size_t i = 0; i < n; ++i)
      parts[i] = parts_of(x[at + i]);
    for (std::size_t i = 0; i < n; ++i) {
      *first++ = ' ';
      first = write_parts(first, parts[i], x[at + i]);
    }
  }
  return first;
}

} // namespace tavrim_prep
