// The number text of tavrim-prep's records against the standard library's <charconv>: every
// text written and every double read must be the same bytes and bits as std::to_chars and
// std::from_chars give. TAVRIM_NUMBER_TEXT_SCALE=N checks N times as many random values.
#include "prep/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "prep/catalogue.h"

namespace {

using tavrim_prep::read_double;
using tavrim_prep::shortest_room;
using tavrim_prep::write_shortest;

long scale() {
  const char *s = std::getenv("TAVRIM_NUMBER_TEXT_SCALE");
  return s != nullptr && std::atol(s) > 0 ? std::atol(s) : 1;
}

struct xorshift {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return s;
  }
};

// A text of fewer than lengths characters drawn from the alphabet (its size bytes).
template <std::size_t size>
std::string random_text(xorshift &r, const char (&alphabet)[size], int lengths) {
  std::uint64_t x = r.next();
  const int length = static_cast<int>(x % static_cast<std::uint64_t>(lengths));
  x = r.next();
  std::string s;
  for (int k = 0; k < length; ++k, x = k % 10 == 0 ? r.next() : x >> 6)
    s += alphabet[(x & 63) % (size - 1)];
  return s;
}

double from_bits(std::uint64_t b) {
  double x = 0;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

std::uint64_t bits_of(double x) {
  std::uint64_t b = 0;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

std::string standard_text(double x) {
  char t[64];
  const std::to_chars_result r = std::to_chars(t, t + sizeof t, x);
  return std::string(t, r.ptr);
}

std::string our_text(double x) {
  // Guard bytes after the room: the text must stay inside it.
  char t[shortest_room + 8];
  std::memset(t, '#', sizeof t);
  char *const end = write_shortest(t, x);
  if (end - t > static_cast<long>(shortest_room) || std::memcmp(t + shortest_room, "########", 8))
    ADD_FAILURE() << "written beyond the room: " << std::string(t, end);
  return std::string(t, end);
}

// Counts the values whose text differs from std::to_chars's and shows the first few.
struct text_check {
  long differ = 0;
  void operator()(double x) {
    const std::string want = standard_text(x), got = our_text(x);
    if (want != got && ++differ <= 5)
      ADD_FAILURE() << "bits 0x" << std::hex << bits_of(x) << ": '" << got << "' against '" << want
                    << "'";
  }
  ~text_check() { EXPECT_EQ(differ, 0); }
};

// Compares read_double with std::from_chars on one text: value bits, end and error.
struct read_check {
  long differ = 0;
  void operator()(const std::string &s) {
    double want = -7.25, got = -7.25;
    const std::from_chars_result a = std::from_chars(s.data(), s.data() + s.size(), want);
    const std::from_chars_result b = read_double(s.data(), s.data() + s.size(), got);
    if ((a.ptr != b.ptr || a.ec != b.ec || bits_of(want) != bits_of(got)) && ++differ <= 5)
      ADD_FAILURE() << "'" << s << "': " << got << " end " << b.ptr - s.data() << " against "
                    << want << " end " << a.ptr - s.data();
  }
  ~read_check() { EXPECT_EQ(differ, 0); }
};

TEST(WriteShortest, NamedValues) {
  struct row {
    const char *what;
    double x;
    const char *text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const row rows[] = {
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "-0"},
      {"infinity", inf, "inf"},
      {"negative infinity", -inf, "-inf"},
      {"not a number", nan, "nan"},
      {"negative not a number", -nan, "-nan"},
      {"one", 1.0, "1"},
      {"a tenth", 0.1, "0.1"},
      {"a third: seventeen digits would not be shorter", 1.0 / 3, "0.3333333333333333"},
      {"ten thousand: fixed up to four zeros after one digit", 1e4, "10000"},
      {"a hundred thousand: scientific is shorter", 1e5, "1e+05"},
      {"two digits and five zeros: fixed on the tie", 1.2e6, "1200000"},
      {"two digits and six zeros", 1.2e7, "1.2e+07"},
      {"a thousandth: fixed", 1e-3, "0.001"},
      {"a ten-thousandth: scientific", 1e-4, "1e-04"},
      {"four digits from 1e-4: fixed on the tie", 1.234e-4, "0.0001234"},
      {"four digits from 1e-5", 1.234e-5, "1.234e-05"},
      {"the largest power of ten exact in a double", 1e22, "1e+22"},
      {"1e23 is not exact: its shortest digits", 1e23, "1e+23"},
      {"2^53", 9007199254740992.0, "9007199254740992"},
      {"2^60: fixed, the digits are the integer's, not the shortest padded", 1152921504606846976.0,
       "1152921504606846976"},
      {"eighteen digits, fixed", 123456789012345678.0, "123456789012345680"},
      {"the least subnormal", 5e-324, "5e-324"},
      {"twice the least subnormal", 1e-323, "1e-323"},
      {"the largest subnormal", 2.2250738585072009e-308, "2.225073858507201e-308"},
      {"the least normal: a power of two, its lower neighbour nearer", DBL_MIN,
       "2.2250738585072014e-308"},
      {"the largest double", DBL_MAX, "1.7976931348623157e+308"},
      {"a three-digit exponent below", 1.5e-100, "1.5e-100"},
      {"a power of two with the nearer neighbour below", 9007199254740992.0 * 2,
       "18014398509481984"},
      {"a negative right ascension of a catalogue", -17.922972149606373, "-17.922972149606373"},
      {"24 h just below", 24.0 - 1e-14, "23.99999999999999"},
      {"a parallax in arcseconds", 0.005105128340282214, "0.005105128340282214"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(our_text(r.x), r.text);
    EXPECT_EQ(standard_text(r.x), r.text);
  }
}

TEST(WriteShortest, EveryBinadeBothSigns) {
  // Each binary exponent fixes the power of ten the digits are scaled by: a random share of
  // each, with its ends (the power of two, whose lower interval is half as wide, and the last).
  text_check check;
  xorshift r{0x9e3779b97f4a7c15ull};
  const long n = 1200 * scale();
  for (std::uint64_t e = 0; e < 2047; ++e) {
    for (std::uint64_t sign = 0; sign < 2; ++sign) {
      const std::uint64_t head = sign << 63 | e << 52;
      check(from_bits(head));
      check(from_bits(head | 1));
      check(from_bits(head | ((std::uint64_t{1} << 52) - 1)));
      for (long i = 0; i < n; ++i)
        check(from_bits(head | (r.next() >> 12)));
    }
  }
}

TEST(WriteShortest, RandomBitsAndCatalogueValues) {
  text_check check;
  xorshift r{88172645463325252ull};
  const long n = 2000000 * scale();
  for (long i = 0; i < n; ++i)
    check(from_bits(r.next()));
  // Doubles of few digits (their shortest text is short, often an exact multiple of ten):
  // integers, and decimals of 1 to 17 digits.
  for (long i = 0; i < n; ++i) {
    const std::uint64_t b = r.next();
    check(static_cast<double>(b >> (11 + b % 53)));
    std::string s = std::to_string(b % 100000000000000000ull >> (b % 56));
    s += "e" + std::to_string(static_cast<int>(b % 640) - 330);
    check(std::strtod(s.c_str(), nullptr));
  }
  // What the records hold: right ascension in hours, declination in degrees, parallax and
  // proper motions in arcseconds (a year), radial velocity in km/s.
  for (long i = 0; i < n; ++i) {
    const double u = static_cast<double>(r.next() >> 11) * 0x1p-53;
    const double w = static_cast<double>(r.next() >> 11) * 0x1p-53;
    check(24 * u);
    check(180 * u - 90);
    check(std::pow(10.0, -5 + 5 * w));
    check((u - 0.5) * std::pow(10.0, -4 + 4 * w));
    check((w - 0.5) * 1000);
  }
}

TEST(WriteShortest, PowersOfTenAndTheirNeighbours) {
  text_check check;
  for (int p = -325; p <= 309; ++p) {
    const double x = std::strtod(("1e" + std::to_string(p)).c_str(), nullptr);
    double below = x, above = x;
    for (int i = 0; i < 4; ++i) {
      check(below), check(-below), check(above), check(-above);
      below = std::nextafter(below, 0.0), above = std::nextafter(above, HUGE_VAL);
    }
  }
  // Powers of two, and integers near 2^53 where fixed text must be the integer's own digits.
  for (int e = -1074; e <= 1023; ++e)
    check(std::ldexp(1.0, e));
  for (std::uint64_t m = (std::uint64_t{1} << 53) - 2000; m < (std::uint64_t{1} << 53) + 2000; ++m)
    for (int e = 0; e < 24; e += 3)
      check(std::ldexp(static_cast<double>(m), e));
}

TEST(WriteShortest, IntervalsThatEndOnAShortDecimal) {
  // Where an end of the interval that rounds to x = c 2^q is itself a decimal of the digits
  // x's scale gives (10^k <= 2^q) or of one digit fewer: 2c -+ 1 a multiple of 5^k or 5^(k+1)
  // (and 2^(q-1) of 2^(k+1)). The end belongs to the interval only when c is even, so such a
  // decimal is x's text or must not be (the quick route leaves most of these to to_chars: an
  // exact end meets a truncated power, or the text is a fixed integer).
  text_check check;
  xorshift r{0x1405e0c0d2d8a9f3ull};
  for (int q = 4; q <= 76; ++q) {
    const int k = static_cast<int>(std::floor(q * std::log10(2.0)));
    for (int level = k; level <= k + 1 && level <= 22; ++level) {
      std::uint64_t five = 1;
      for (int i = 0; i < level; ++i)
        five *= 5;
      for (int end = -1; end <= 1; end += 2)
        for (int i = 0; i < 40; ++i) {
          // 2c + end = five t with t odd and c from 2^52 to 2^53.
          const std::uint64_t low = ((std::uint64_t{1} << 53) + five - 1) / five,
                              high = (std::uint64_t{1} << 54) / five;
          if (high <= low + 2)
            continue;
          const std::uint64_t t = (low + r.next() % (high - low - 2)) | 1;
          const std::uint64_t c = (five * t - static_cast<std::uint64_t>(end)) / 2;
          if (c < (std::uint64_t{1} << 52) || c >= (std::uint64_t{1} << 53))
            continue;
          const double x = std::ldexp(static_cast<double>(c), q);
          check(x), check(-x);
        }
    }
  }
}

TEST(WriteShortest, SpacedListsAreTheTextsOneByOne) {
  // Lists of 1 to 20 numbers (batches of eight and their remainders), each text as
  // write_shortest writes it after a space, nothing written beyond the room.
  xorshift r{0x5851f42d4c957f2dull};
  long differ = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::size_t count = 1 + r.next() % 20;
    double x[20];
    std::string want;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint64_t b = r.next();
      x[k] = b % 4 == 0 ? from_bits(b) : b % 4 == 1 ? -0.0 : static_cast<double>(b >> 11) * 0x1p-40;
      want += ' ' + standard_text(x[k]);
    }
    char text[20 * (shortest_room + 1) + 8];
    const std::size_t room = count * (shortest_room + 1);
    std::memset(text, '#', sizeof text);
    char *const end = tavrim_prep::write_spaced(text, x, count);
    if ((std::string(text, end) != want || std::memcmp(text + room, "########", 8) != 0) &&
        ++differ <= 5)
      ADD_FAILURE() << "'" << std::string(text, end) << "' against '" << want << "'";
  }
  EXPECT_EQ(differ, 0);
}

TEST(ReadDouble, NamedTexts) {
  // Each goes the quick way or to std::from_chars; the result must be from_chars's.
  const char *const texts[] = {
      "0", "-0", "0.0", "-0.000e5", "0e99999", "5", "5.", ".5", "-.5", "+5", "--5", "-", ".", "",
      "1e", "1e+", "1e-", "1e5", "1E5", "1e+5", "1e-5", "1.5e3x", "12a", " 1", "1 ", "0x10", "inf",
      "-inf", "infinity", "nan", "nan(1)", "NaN", "1e22", "1e23", "9007199254740992",
      "9007199254740993", "9007199254740993e0", "1e-22", "1e-23", "4503599627370497.5",
      // 19 significant digits, then 20 (leading and trailing zeros do not count or do).
      "1234567890123456789", "12345678901234567890", "0000000000000000000001.5",
      "1.0000000000000000000", "1e400", "-1e400", "1e-400", "2.4703282292062328e-324",
      "2.4703282292062327e-324", "1e000022", "1e0000022", "123456789e15", "1e37", "17.92297e+1",
      "349.80988500", "-18.034951", "2016.0", "-793.1077", "72.96"};
  read_check check;
  for (const char *t : texts)
    check(t);
}

TEST(ReadDouble, RandomDecimalsHalfwayCasesAndTexts) {
  read_check check;
  xorshift r{0x2545f4914f6cdd1dull};
  const long n = 1000000 * scale();
  // Decimals of 1 to 25 digits, the point anywhere, with and without an exponent.
  for (long i = 0; i < n; ++i) {
    const std::uint64_t x = r.next(), y = r.next();
    const int digits = 1 + static_cast<int>(x % 25);
    std::string s = (x >> 5) & 1 ? "-" : "";
    std::string body;
    for (int k = 0; k < digits; ++k) {
      const std::uint64_t d = k < 19 ? (y >> (3 * k)) % 10 : (x >> (2 * k)) % 10;
      body += static_cast<char>('0' + d);
    }
    const int point = static_cast<int>((x >> 8) % 30);
    if (point <= digits)
      body.insert(static_cast<std::size_t>(digits - point), ".");
    s += body;
    if ((x >> 16) % 3 == 0)
      s += ((x >> 18) & 1 ? "e-" : "e") + std::to_string((x >> 20) % 40);
    else if ((x >> 16) % 3 == 1)
      s += "e" + std::to_string(static_cast<int>((x >> 20) % 700) - 350);
    check(s);
  }
  // Exact midpoints of two doubles that the quick route takes: r 10^e where r 5^e is an odd
  // integer of 54 bits, so that r 10^e lies halfway (ties to even), and its neighbours r +- 1.
  for (long i = 0; i < n / 4; ++i) {
    const std::uint64_t x = r.next();
    const int e = 1 + static_cast<int>(x % 22);
    std::uint64_t five = 1;
    for (int k = 0; k < e; ++k)
      five *= 5;
    const std::uint64_t low = (std::uint64_t{1} << 53) / five + 1,
                        high = (std::uint64_t{1} << 54) / five;
    std::uint64_t m = low + (x >> 8) % (high - low);
    m |= 1;
    if (m >= high)
      m -= 2;
    for (std::uint64_t k = m - 1; k <= m + 1; ++k) {
      check(std::to_string(k) + "e" + std::to_string(e));
      check(std::to_string(k) + "0e" + std::to_string(e - 1));
    }
  }
  // The shortest texts of random doubles, and the 17-digit ones.
  for (long i = 0; i < n; ++i) {
    const double x = from_bits(r.next());
    check(standard_text(x));
    char t[64];
    const std::to_chars_result e =
        std::to_chars(t, t + sizeof t, x, std::chars_format::scientific, 16);
    check(std::string(t, e.ptr));
  }
}

TEST(ReadDouble, EveryShapeOfACatalogueDecimal) {
  // I digits, a point and F digits (either may be none, or the point), signed or not, as the
  // quick route reads them 8 bytes at a time, at and beyond 8 digits a side and 2^53 in all,
  // alone and with a byte after them; digits of every value, zeros first and last.
  read_check check;
  xorshift r{0x9fb21c651e98df25ull};
  const char tails[][3] = {"", "e1", "x", ".", " ", "0", "e"};
  for (int whole = 0; whole <= 10; ++whole)
    for (int fraction = -1; fraction <= 10; ++fraction)
      for (int i = 0; i < 300 * scale(); ++i) {
        std::uint64_t x = r.next();
        std::string s = x % 3 == 0 ? "-" : "";
        const char *digits = x % 5 == 0 ? "0000000000" : x % 5 == 1 ? "9999999999" : nullptr;
        for (int k = 0; k < whole; ++k, x /= 10)
          s += digits != nullptr ? digits[k] : static_cast<char>('0' + x % 10);
        x = r.next();
        if (fraction >= 0)
          s += '.';
        for (int k = 0; k < fraction; ++k, x /= 10)
          s += digits != nullptr ? digits[k] : static_cast<char>('0' + x % 10);
        check(s);
        check(s + tails[r.next() % 7]);
      }
}

TEST(ReadDouble, AStrayByteAnywhereInACatalogueDecimal) {
  // The quick route reads a text of 8 bytes or more as its first and last 8, a shorter one as
  // one word: every byte of it must still be looked at. Each place of [-]I.F (up to 8 digits a
  // side) given each byte that is no digit or a second point; each text in a heap block of its
  // own size, so that a read past either end shows under AddressSanitizer.
  const char stray[] = {'.', '/', ':', 'e', ' ', '-', '\0', '\xb0'};
  for (int whole = 0; whole <= 9; ++whole)
    for (int fraction = 0; fraction <= 9; ++fraction)
      for (int sign = 0; sign < 2; ++sign) {
        std::string s = sign != 0 ? "-" : "";
        for (int k = 0; k < whole; ++k)
          s += static_cast<char>('1' + (k * 7 + fraction) % 9);
        s += '.';
        for (int k = 0; k < fraction; ++k)
          s += static_cast<char>('0' + (k * 3 + whole) % 10);
        for (std::size_t at = 0; at <= s.size(); ++at)
          for (const char c : stray) {
            std::string t = s;
            if (at < t.size())
              t[at] = c;
            for (const std::string &u : {t, t.substr(0, at)}) {
              const std::unique_ptr<char[]> block(new char[u.size()]);
              std::memcpy(block.get(), u.data(), u.size());
              double want = -7.25, got = -7.25;
              const char *const first = block.get(), *const last = first + u.size();
              const std::from_chars_result a = std::from_chars(first, last, want);
              const std::from_chars_result b = read_double(first, last, got);
              EXPECT_TRUE(a.ptr == b.ptr && a.ec == b.ec && bits_of(want) == bits_of(got))
                  << "'" << u << "'";
            }
          }
      }
}

TEST(ReadDouble, AnyBytes) {
  // Short strings of the bytes a number is made of and a few others: a quick route that took
  // a text from_chars refuses or ends elsewhere would show here.
  read_check check;
  xorshift r{0xdeadbeefcafef00dull};
  // With the bytes next to the digits ('/' and ':') and bytes whose low half is a digit's.
  const char alphabet[] = "0123456789012345678900000.....eE+-- \txainfNIu/:\xb0\xf9\0";
  const long n = 1000000 * scale();
  for (long i = 0; i < n; ++i)
    check(random_text(r, alphabet, 13));
}

// parse_number as it was, on std::from_chars alone: the quick route must not change a field's
// reading (its state or the value left behind) for any text.
tavrim_prep::value_state parse_number_before(const char *begin, const char *end, double &value) {
  while (begin < end && (*begin == ' ' || *begin == '\t'))
    ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
    --end;
  if (begin == end || (end - begin == 4 && (begin[0] | 0x20) == 'n' && (begin[1] | 0x20) == 'u' &&
                       (begin[2] | 0x20) == 'l' && (begin[3] | 0x20) == 'l'))
    return tavrim_prep::value_state::missing;
  const char *b = begin;
  if (*b == '+' && end - b > 1 && b[1] != '-' && b[1] != '+')
    ++b;
  const std::from_chars_result r = std::from_chars(b, end, value);
  if (r.ec == std::errc::result_out_of_range) {
    value = std::strtod(std::string(b, end).c_str(), nullptr);
    return r.ptr == end ? tavrim_prep::value_state::ok : tavrim_prep::value_state::not_number;
  }
  if (r.ec != std::errc() || r.ptr != end)
    return tavrim_prep::value_state::not_number;
  return tavrim_prep::value_state::ok;
}

TEST(ParseNumber, ReadsEveryFieldAsBefore) {
  xorshift r{0x0123456789abcdefull};
  const char alphabet[] = "01234567890123456789000...eE++-- \t\tnulNULxinfa";
  long differ = 0;
  auto check = [&](const std::string &s) {
    double want = -7.25, got = -7.25;
    const tavrim_prep::value_state a = parse_number_before(s.data(), s.data() + s.size(), want);
    const tavrim_prep::value_state b =
        tavrim_prep::parse_number(s.data(), s.data() + s.size(), got);
    if ((a != b || bits_of(want) != bits_of(got)) && ++differ <= 5)
      ADD_FAILURE() << "'" << s << "'";
  };
  for (const char *t : {"", " ", "null", " NULL\t", "nul", "+1", "++1", "+-1", "-+1", "+", "-",
                        " +2.5e3 ", "1e400", "-1e-400", "+inf", "-nan", "0x1p3", "1,5"})
    check(t);
  const long n = 1000000 * scale();
  for (long i = 0; i < n; ++i)
    check(random_text(r, alphabet, 12));
  EXPECT_EQ(differ, 0);
}

} // namespace
