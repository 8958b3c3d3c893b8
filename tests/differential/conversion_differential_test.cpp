// The reader's exact conversion held against MPFR: millions of decimal texts, each scanned from an
// input stream and converted by the reader, and converted again by following the conversion
// rules in MPFR (64-bit precision, the extended exponent range with subnormals, the power of ten
// built from the same rounded factors, then the narrowing rules). The extended value, the float
// bits and the overflow of the scaling must all agree.
#include <gmp.h>
#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "datafiles/decimal.h"
#include "datafiles/powers_of_ten.h"
#include "datafiles/star_reader.h"
#include "datafiles/text_stream.h"
#include "differential_support.h"
#include "support/string_source.h"
#include "support/wide_decimal.h"

namespace {

using namespace tavrim_differential;
using tavrim_test::string_source;

// ---------------------------------------------------------------------------------------------
// The reference: the conversion rules followed in MPFR.

struct converted {
  float value = 0.0f;
  long double extended = 0.0L; // the scaled value before narrowing (only for finite kinds)
  bool has_extended = false;
  bool overflow = false; // the scaling left the extended range
};

constexpr long extended_decimal_limit = 4932;

// 10^(2^k) for k = 3 .. 12, each rounded to 64 bits.
class power_factors {
public:
  power_factors() {
    for (int k = 0; k < 10; ++k) {
      mpfr_init2(f_[k], 64);
      mpfr_ui_pow_ui(f_[k], 10, 1ul << (k + 3), MPFR_RNDN);
    }
  }
  ~power_factors() {
    for (auto &f : f_)
      mpfr_clear(f);
  }
  mpfr_srcptr operator[](int k) const { return f_[k]; }

private:
  mpfr_t f_[10];
};

const power_factors &factors() {
  static const power_factors f;
  return f;
}

// Compares |x| with 2^e.
int compare_magnitude(mpfr_srcptr x, long e) {
  mp a(64);
  mpfr_abs(*a, x, MPFR_RNDN);
  return mpfr_cmp_ui_2exp(*a, 1, e);
}

// Narrows an extended value x (held at 64 bits) to a float by the reader's rules.
float narrow(mpfr_srcptr x) {
  if (mpfr_nan_p(x))
    return mpfr_signbit(x) ? -std::numeric_limits<float>::quiet_NaN()
                           : std::numeric_limits<float>::quiet_NaN();
  const bool negative = mpfr_signbit(x) != 0;
  const float zero = negative ? -0.0f : 0.0f;
  const float infinity =
      negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  if (mpfr_inf_p(x))
    return infinity;
  if (mpfr_zero_p(x))
    return zero;
  if (compare_magnitude(x, 128) >= 0)
    return infinity;
  if (compare_magnitude(x, 127) >= 0) { // cut toward zero to 24 bits
    mp y(24);
    mpfr_set(*y, x, MPFR_RNDZ);
    return mpfr_get_flt(*y, MPFR_RNDN);
  }
  if (compare_magnitude(x, -149) >= 0)
    return round_to_float(x);
  return zero;
}

// Converts a number's text, following each rule of the conversion. The text must be a number
// as the reader scans it (a sign, INF/NAN, digits with at most one point, an exponent).
converted reference_convert(const std::string &text) {
  converted out;
  std::size_t i = 0;
  bool negative = false;
  bool had_sign = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    had_sign = true;
    ++i;
  }
  if (had_sign && (text[i] == 'I' || text[i] == 'N')) {
    const float v = text[i] == 'I' ? std::numeric_limits<float>::infinity()
                                   : std::numeric_limits<float>::quiet_NaN();
    out.value = negative ? -v : v;
    return out;
  }
  std::string all_digits;
  long point = -1;
  for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.');
       ++i) {
    if (text[i] == '.')
      point = static_cast<long>(all_digits.size());
    else
      all_digits += text[i];
  }
  const long before_point = point < 0 ? static_cast<long>(all_digits.size()) : point;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      negative_exponent = text[i++] == '-';
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
      exponent = std::min(exponent * 10 + (text[i] - '0'), 1000000L);
    if (negative_exponent)
      exponent = -exponent;
  }

  exponent_range range(extended_emin, extended_emax);
  mp x(64);
  const std::size_t first = all_digits.find_first_not_of('0');
  if (first == std::string::npos) {
    mpfr_set_zero(*x, 1);
  } else if (exponent > extended_decimal_limit) {
    // The largest extended value, (2^64 - 1) 2^16320.
    mpfr_set_inf(*x, 1);
    mpfr_nextbelow(*x);
  } else if (exponent < -extended_decimal_limit) {
    mpfr_set_zero(*x, 1);
  } else {
    const std::string significant = all_digits.substr(first);
    const long count = static_cast<long>(significant.size());
    const long kept = std::min(count, 18L);
    const unsigned long long m = std::stoull(significant.substr(0, static_cast<std::size_t>(kept)));
    const long shift = before_point - static_cast<long>(first);
    const long scale = exponent + shift - kept;
    const long p = scale < 0 ? -scale : scale;
    mp power(64);
    if (p > extended_decimal_limit) {
      mpfr_set_inf(*power, 1);
    } else {
      mpfr_ui_pow_ui(*power, 10, static_cast<unsigned long>(p % 8), MPFR_RNDN); // exact
      for (int k = 0; k < 10; ++k) {
        if ((p >> (k + 3)) & 1) {
          const int t = mpfr_mul(*power, *power, factors()[k], MPFR_RNDN);
          mpfr_subnormalize(*power, t, MPFR_RNDN);
        }
      }
    }
    mp mm(64);
    mpfr_set_uj(*mm, m, MPFR_RNDN); // exact: below 10^18
    mpfr_clear_flags();
    int t =
        scale >= 0 ? mpfr_mul(*x, *mm, *power, MPFR_RNDN) : mpfr_div(*x, *mm, *power, MPFR_RNDN);
    mpfr_subnormalize(*x, t, MPFR_RNDN);
    out.overflow = mpfr_overflow_p() != 0;
  }
  if (negative)
    mpfr_neg(*x, *x, MPFR_RNDN);
  out.extended = mpfr_get_ld(*x, MPFR_RNDN); // exact: x is an extended value
  out.has_extended = true;
  out.value = narrow(*x);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The texts.

// A decimal value 0.D * 10^X, D its significant digits (the first nonzero).
struct decimal_value {
  std::string digits;
  long x = 0;
};

// The exact decimal value of n * 2^e.
decimal_value exact_decimal(const mpz_t n, long e) {
  mpz_t v;
  mpz_init(v);
  decimal_value d;
  if (e >= 0) {
    mpz_mul_2exp(v, n, static_cast<mp_bitcnt_t>(e));
  } else {
    mpz_ui_pow_ui(v, 5, static_cast<unsigned long>(-e));
    mpz_mul(v, v, n);
  }
  std::vector<char> buf(mpz_sizeinbase(v, 10) + 2);
  mpz_get_str(buf.data(), 10, v);
  d.digits = buf.data();
  d.x = static_cast<long>(d.digits.size()) + (e < 0 ? e : 0);
  d.digits.erase(d.digits.find_last_not_of('0') + 1);
  mpz_clear(v);
  return d;
}

decimal_value exact_decimal(unsigned long long n, long e) {
  mpz_t z;
  mpz_init(z);
  mpz_import(z, 1, -1, sizeof n, 0, 0, &n);
  decimal_value d = exact_decimal(z, e);
  mpz_clear(z);
  return d;
}

class text_maker {
public:
  explicit text_maker(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t next() { return rng_(); }
  long uniform(long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  // Writes 0.D * 10^X (D nonempty) in one of the many forms the reader accepts.
  std::string render(const decimal_value &v, bool negative) {
    std::string t;
    const long sign_form = uniform(0, 2);
    if (negative)
      t += '-';
    else if (sign_form == 0)
      t += '+';
    const std::string &d = v.digits;
    const long n = static_cast<long>(d.size());
    long k; // significant digits before the point
    bool point = true;
    switch (uniform(0, 4)) {
    case 0: // d.ddd
      k = 1;
      break;
    case 1: // ddd, no point
      k = n;
      point = chance(0.3);
      break;
    case 2: // the point where the value puts it, when that is near
      k = v.x >= 0 && v.x <= n ? v.x : uniform(0, n);
      break;
    default: // anywhere
      k = uniform(0, n);
      break;
    }
    long lead_zeros = chance(0.3) ? uniform(1, chance(0.2) ? 60 : 4) : 0;
    long written = v.x - k;
    if (k == 0 && chance(0.5)) {
      // Zeros between the point and the first significant digit.
      const long z = chance(0.1) ? uniform(1, 60) : (v.x < 0 && v.x > -60 ? -v.x : uniform(0, 5));
      t.append(static_cast<std::size_t>(lead_zeros), '0');
      t += '.';
      t.append(static_cast<std::size_t>(z), '0');
      t += d;
      written += z;
    } else {
      t.append(static_cast<std::size_t>(lead_zeros), '0');
      t.append(d, 0, static_cast<std::size_t>(k));
      if (point)
        t += '.';
      t.append(d, static_cast<std::size_t>(k), std::string::npos);
    }
    append_exponent(t, written);
    return t;
  }

  void append_exponent(std::string &t, long e) {
    if (e == 0) {
      switch (uniform(0, 4)) {
      case 0:
        return;
      case 1:
        t += "e";
        return;
      case 2:
        t += chance(0.5) ? "E+" : "e-";
        return;
      default:
        break;
      }
    }
    t += chance(0.5) ? 'e' : 'E';
    if (e < 0)
      t += '-';
    else if (chance(0.3))
      t += '+';
    if (chance(0.1))
      t.append(static_cast<std::size_t>(uniform(1, 3)), '0');
    t += std::to_string(e < 0 ? -e : e);
  }

  std::string random_digits(long n) {
    std::string d;
    d += static_cast<char>('1' + uniform(0, 8));
    for (long i = 1; i < n; ++i)
      d += static_cast<char>('0' + uniform(0, 9));
    return d;
  }

  // n significant digits taken from an exact value: cut, or raised by one in the last place.
  decimal_value near(const decimal_value &exact, long n, bool up) {
    decimal_value v{exact.digits.substr(0, static_cast<std::size_t>(n)), exact.x};
    if (static_cast<long>(v.digits.size()) < n)
      v.digits.append(static_cast<std::size_t>(n) - v.digits.size(), '0');
    if (up) {
      long i = n - 1;
      while (i >= 0 && v.digits[static_cast<std::size_t>(i)] == '9')
        v.digits[static_cast<std::size_t>(i--)] = '0';
      if (i < 0) {
        v.digits.insert(v.digits.begin(), '1');
        v.digits.pop_back();
        ++v.x;
      } else {
        ++v.digits[static_cast<std::size_t>(i)];
      }
    }
    const std::size_t last = v.digits.find_last_not_of('0');
    if (chance(0.5)) // trailing zeros are significant digits too
      v.digits.erase(last + 1);
    return v;
  }

private:
  std::mt19937_64 rng_;
};

// The binary values near which texts are made: float and extended boundaries, as n * 2^e.
struct boundary {
  const char *name;
  unsigned long long n;
  long e;
};
constexpr boundary boundaries[] = {
    {"2^-150, half the least subnormal float: a tie between zero and it", 1, -150},
    {"3 * 2^-151, between half the least subnormal and the least", 3, -151},
    {"2^-149, the least subnormal float", 1, -149},
    {"3 * 2^-150, the tie between the two least subnormals", 3, -150},
    {"the largest subnormal float", (1ull << 23) - 1, -149},
    {"the tie between the largest subnormal and 2^-126", (1ull << 24) - 1, -150},
    {"2^-126, the least normal float", 1, -126},
    {"the tie above 2^-126", (1ull << 24) + 1, -150},
    {"1", 1, 0},
    {"2^24 + 1, a tie among integers", (1ull << 24) + 1, 0},
    {"2^127, where narrowing starts to cut", 1, 127},
    {"the tie above 2^127", (1ull << 24) + 1, 103},
    {"the largest float", (1ull << 24) - 1, 104},
    {"2^128 - 2^103, the tie above the largest float", (1ull << 25) - 1, 103},
    {"2^128, where narrowing gives infinity", 1, 128},
    {"the largest extended value", ~0ull, 16320},
    {"the tie above the largest extended value", 0, 0}, // (2^65 - 1) 2^16319: made below
    {"2^-16382, the least normal extended value", 1, -16382},
    {"2^-16445, the least subnormal extended value", 1, -16445},
};

const std::vector<decimal_value> &boundary_values() {
  static const std::vector<decimal_value> values = [] {
    std::vector<decimal_value> v;
    for (const boundary &b : boundaries) {
      if (b.n == 0) {
        mpz_t z;
        mpz_init(z);
        mpz_ui_pow_ui(z, 2, 65);
        mpz_sub_ui(z, z, 1);
        v.push_back(exact_decimal(z, 16319));
        mpz_clear(z);
      } else {
        v.push_back(exact_decimal(b.n, b.e));
      }
    }
    return v;
  }();
  return values;
}

enum class family { random_digits, boundary, random_float, tie, short_number, sweep, count };
constexpr const char *family_names[] = {"random digits",         "near a boundary",
                                        "near a random float",   "64-bit product ties",
                                        "short, catalogue-like", "every scale"};

struct sample {
  std::string text;
  family from;
};

// Numbers as catalogues write them, at most 15 digits with or without a point and no exponent
// (the reader reads those at once): random ones, leading zeros included; float midpoints
// (2^24 + 2j + 1) 2^s written in full or just above; and 14-decimal numbers within 3 / (j 5^14)
// of the midpoint j / 2^(t + 14), whose quotient in double lands on the midpoint itself.
std::string short_number(text_maker &m, bool negative) {
  std::string t = negative ? "-" : (m.chance(0.1) ? "+" : "");
  if (m.chance(0.2)) {
    constexpr std::uint64_t five_14 = 6103515625ull;
    const int bits = static_cast<int>(m.uniform(12, 14));
    const std::uint64_t modulus = std::uint64_t{1} << bits;
    std::uint64_t inverse = 1;
    while ((inverse * five_14) % modulus != 1)
      inverse += 2;
    const std::uint64_t r = m.chance(0.5) ? 1 : 3;
    const bool above = m.chance(0.5);
    const std::uint64_t j =
        (std::uint64_t{1} << 24) + (above ? modulus - r : r) * inverse % modulus +
        modulus * static_cast<std::uint64_t>(m.uniform(0, (1l << (24 - bits)) - 2));
    const tavrim_test::u128 scaled = static_cast<tavrim_test::u128>(j) * five_14;
    const auto v = static_cast<std::uint64_t>((above ? scaled + r : scaled - r) >> bits);
    std::string d = std::to_string(v);
    return t + "." + std::string(14 - d.size(), '0') + d;
  }
  if (m.chance(0.5)) {
    const long n = m.uniform(1, 15);
    std::string d;
    for (long i = 0; i < n; ++i)
      d += static_cast<char>('0' + m.uniform(0, 9));
    if (m.chance(0.8))
      d.insert(static_cast<std::size_t>(m.uniform(0, n)), ".");
    return t + d;
  }
  const unsigned long long n = (1ull << 24) | (m.next() & ((1ull << 24) - 1)) | 1;
  const decimal_value v = exact_decimal(n, m.uniform(-8, 20));
  const long len = static_cast<long>(v.digits.size());
  std::string d;
  if (v.x <= 0)
    d = "0." + std::string(static_cast<std::size_t>(-v.x), '0') + v.digits;
  else if (v.x >= len)
    d = v.digits + std::string(static_cast<std::size_t>(v.x - len), '0');
  else
    d = v.digits.substr(0, static_cast<std::size_t>(v.x)) + "." +
        v.digits.substr(static_cast<std::size_t>(v.x));
  if (m.chance(0.3))
    d += d.find('.') == std::string::npos ? ".1" : "1";
  return t + d;
}

sample make_sample(text_maker &m) {
  const long pick = m.uniform(0, 99);
  const bool negative = m.chance(0.5);
  if (m.chance(0.15))
    return {short_number(m, negative), family::short_number};
  if (pick < 45) {
    if (m.chance(0.03)) { // no nonzero digit: zero whatever the exponent
      std::string t = std::string(static_cast<std::size_t>(m.uniform(1, 30)), '0');
      if (m.chance(0.5))
        t.insert(static_cast<std::size_t>(m.uniform(0, static_cast<long>(t.size()))), ".");
      t = (negative ? "-" : "") + t;
      m.append_exponent(t, m.uniform(-9999, 9999));
      return {t, family::random_digits};
    }
    decimal_value v{m.random_digits(m.uniform(1, 30)), 0};
    // Mostly magnitudes around the float range, the rest across the whole exponent range.
    v.x = m.chance(0.7) ? m.uniform(-47, 40) : m.uniform(-4960, 4960);
    return {m.render(v, negative), family::random_digits};
  }
  if (pick < 70) {
    const auto &values = boundary_values();
    const decimal_value &b =
        values[static_cast<std::size_t>(m.uniform(0, static_cast<long>(values.size()) - 1))];
    const long n = static_cast<long>(b.digits.size()) <= 30 && m.chance(0.3)
                       ? static_cast<long>(b.digits.size())
                       : m.uniform(1, 30);
    return {m.render(m.near(b, n, m.chance(0.5)), negative), family::boundary};
  }
  if (pick < 95) {
    // A random finite float, or the tie just above it.
    std::uint32_t u;
    do
      u = static_cast<std::uint32_t>(m.next()) & 0x7fffffffu;
    while (u >= 0x7f800000u || u == 0);
    const unsigned long long fraction = u & 0x7fffffu;
    const long biased = static_cast<long>(u >> 23);
    unsigned long long n = biased == 0 ? fraction : fraction | (1ull << 23);
    long e = (biased == 0 ? 1 : biased) - 150;
    if (m.chance(0.5)) {
      n = 2 * n + 1;
      --e;
    }
    const decimal_value exact = exact_decimal(n, e);
    const long len = static_cast<long>(exact.digits.size());
    const long digits = len <= 30 && m.chance(0.3) ? len : m.uniform(1, 30);
    return {m.render(m.near(exact, digits, m.chance(0.5)), negative), family::random_float};
  }
  // M 10^p exactly halfway between two extended values: M 5^p = u 5^p 2^t with u 5^p odd and of
  // 65 bits, so the product needs one bit more than the extended format has.
  const long p = m.uniform(3, 27);
  tavrim_test::u128 five = 1;
  for (long i = 0; i < p; ++i)
    five *= 5;
  const tavrim_test::u128 lo = ((static_cast<tavrim_test::u128>(1) << 64) + five - 1) / five;
  const tavrim_test::u128 hi = ((static_cast<tavrim_test::u128>(1) << 65) - 1) / five;
  tavrim_test::u128 u = lo + static_cast<tavrim_test::u128>(m.next()) % (hi - lo + 1);
  if ((u & 1) == 0)
    u = u + 1 <= hi ? u + 1 : u - 1;
  while (u * 2 < static_cast<tavrim_test::u128>(1000000000000000000ull) && m.chance(0.5))
    u *= 2;
  const auto mm = static_cast<unsigned long long>(u);
  const std::string md = std::to_string(mm);
  decimal_value v{md, static_cast<long>(md.size()) + p};
  v.digits.erase(v.digits.find_last_not_of('0') + 1);
  return {m.render(v, negative), family::tie};
}

// Every scale from below -4932 to above it, with short, 18-digit and all-nines significands, and
// the special words.
std::vector<sample> sweep_samples() {
  std::vector<sample> s;
  for (long e = -4960; e <= 4960; ++e) {
    const std::string es = "e" + std::to_string(e);
    for (const char *m : {"1", "5", "123456789012345678", "999999999999999999",
                          "1189731495357231765", "0.000000000000000000001"})
      s.push_back({m + es, family::sweep});
  }
  for (const char *t : {"2e4932",
                        "10e4932",
                        "1.18973149535723176502e4932",
                        "1.18973149535723176508e4932",
                        "1.1897314953572317651e+4932",
                        "1e4933",
                        "-1e4933",
                        "1e-4933",
                        "3.4028236e38",
                        "1e39",
                        "-1e39",
                        "1e-40",
                        "1.5e-45",
                        "1e-45",
                        "+INF",
                        "-INF",
                        "+NAN",
                        "-NAN",
                        "0e99999",
                        "1e99999999",
                        "-1e-99999999"})
    s.push_back({t, family::sweep});
  return s;
}

struct tally {
  std::array<std::uint64_t, static_cast<int>(family::count)> texts{};
  std::map<std::string, std::uint64_t> outcomes;
};

const char *outcome_of(float f, bool overflow) {
  const std::uint32_t u = bits_of(f) & 0x7fffffffu;
  if (overflow)
    return "overflow of the scaling";
  if (u > 0x7f800000u)
    return "NaN";
  if (u == 0x7f800000u)
    return "infinity";
  if (u == 0)
    return "zero";
  if (u < 0x00800000u)
    return "subnormal";
  if (u >= 0x7f000000u)
    return "cut region [2^127, 2^128)";
  return "normal";
}

// The same texts as the six numbers of star records, through read_star_record: the route that
// a run takes, with its own ways for short numbers and for records held whole in the buffer.
void check_records(const std::vector<std::pair<const sample *, float>> &wanted, recorder &floats) {
  std::string text;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (i % 6 == 0)
      text += "S";
    text += ' ';
    text += wanted[i].first->text;
    if (i % 6 == 5)
      text += '\n';
  }
  text += " 0 0 0 0 0 0\n"; // completes the last record
  string_source source{text};
  tavrim::input_stream f(&string_source::read, &source);
  tavrim::star_record star;
  for (std::size_t i = 0; i < wanted.size(); i += 6) {
    const tavrim::read_outcome o = tavrim::read_star_record(f, star);
    if (o.fields != tavrim::record_fields) {
      floats.add("record of \"" + wanted[i].first->text + "\" and five more read " +
                 std::to_string(o.fields) + " fields");
      return;
    }
    const float got[6] = {star.alpha, star.delta, star.par, star.miua, star.miud, star.vel};
    for (std::size_t k = 0; k < 6 && i + k < wanted.size(); ++k) {
      const float want = wanted[i + k].second;
      const bool both_nan =
          std::isnan(got[k]) && std::isnan(want) && std::signbit(got[k]) == std::signbit(want);
      if (bits_of(got[k]) != bits_of(want) && !both_nan)
        floats.add("\"" + wanted[i + k].first->text + "\" in a record " + hex32(bits_of(got[k])) +
                   " reference " + hex32(bits_of(want)));
    }
  }
}

// Feeds the samples through one input stream, separated by white space, and compares each.
void check_batch(const std::vector<sample> &batch, text_maker &m, tally &counts, recorder &floats,
                 recorder &extendeds, recorder &overflows, recorder &scans) {
  static const char separators[] = {' ', '\n', '\t', '\v', '\f'};
  std::string text;
  for (const sample &s : batch) {
    text += s.text;
    text += separators[m.uniform(0, 4)];
  }
  string_source source{text};
  tavrim::input_stream f(&string_source::read, &source, 4096);
  std::vector<std::pair<const sample *, float>> wanted; // for the record reader below
  for (const sample &s : batch) {
    ++counts.texts[static_cast<std::size_t>(s.from)];
    const std::optional<tavrim::decimal_record> r = tavrim::scan_number(f);
    const int after = f.get();
    if (!r || !tavrim::is_white(after)) {
      scans.add("\"" + s.text + "\" not scanned as one number");
      continue;
    }
    tavrim::extended::clear_flags();
    const tavrim::extended x = tavrim::decimal_to_extended(*r);
    const bool overflow = tavrim::extended::test_flags(tavrim::extended_flag::overflow) != 0;
    const float got = tavrim::narrow_to_float(x);

    const converted want = reference_convert(s.text);
    ++counts.outcomes[outcome_of(want.value, want.overflow)];
    const bool both_nan =
        std::isnan(got) && std::isnan(want.value) && std::signbit(got) == std::signbit(want.value);
    if (bits_of(got) != bits_of(want.value) && !both_nan)
      floats.add("\"" + s.text + "\" reader " + hex32(bits_of(got)) + " reference " +
                 hex32(bits_of(want.value)));
    // The reader's own call, which takes an integer route for the common numbers.
    if (!overflow) {
      const float direct = tavrim::decimal_to_float(*r);
      if (bits_of(direct) != bits_of(got) && !(std::isnan(direct) && std::isnan(got)))
        floats.add("\"" + s.text + "\" decimal_to_float " + hex32(bits_of(direct)) +
                   " narrowed extended " + hex32(bits_of(got)));
    }
    if (overflow != want.overflow)
      overflows.add("\"" + s.text + "\" reader overflow " + std::to_string(overflow) +
                    " reference " + std::to_string(want.overflow));
    const long double xl = tavrim_test::to_long_double(x);
    if (want.has_extended && !std::isnan(xl) &&
        (xl != want.extended || std::signbit(xl) != std::signbit(want.extended))) {
      char t[160];
      std::snprintf(t, sizeof t, "\" reader %La reference %La", xl, want.extended);
      extendeds.add("\"" + s.text + t);
    }
    wanted.push_back({&s, want.value});
  }
  check_records(wanted, floats);
}

// Fixed answers, so that the reference cannot share a mistake with the reader unseen: both must
// give these bits.
struct known {
  const char *name;
  const char *text;
  std::uint32_t bits;
  bool overflow;
};
const known known_answers[] = {
    // 3.4028236e38 lies above the largest float but below 2^128: cut, not rounded up.
    {"AboveLargestFloatIsCut", "3.4028236e38", 0x7f7fffffu, false},
    // 2^128 - 2^103 would round up to infinity; in [2^127, 2^128) it is cut.
    {"TieAboveLargestFloatIsCut", "340282356779733661637539395458142568448", 0x7f7fffffu, false},
    // 2^128 written in full: the digits after the 18th are dropped, which leaves it below 2^128,
    // so it is cut to the largest float.
    {"TwoTo128InFullIsCut", "340282366920938463463374607431768211456", 0x7f7fffffu, false},
    // 17 digits just above 2^128 = 3.40282366920938463463e38.
    {"JustAbove2To128IsInfinity", "3.4028236692093847e38", 0x7f800000u, false},
    {"BeyondFloatRange", "1e39", 0x7f800000u, false},
    {"NegativeBeyondFloatRange", "-1e39", 0xff800000u, false},
    // 1e-40 is a subnormal float: 1e-40 / 2^-149 = 71362.38..., rounded to 71362 = 0x116c2.
    {"Subnormal", "1e-40", 0x000116c2u, false},
    {"LeastSubnormal", "1.5e-45", 0x00000001u, false},
    // Below 2^-149 (about 1.4013e-45) the float is zero, though 1e-45 is nearer 2^-149.
    {"BelowLeastSubnormalIsZero", "1e-45", 0x00000000u, false},
    {"NegativeBelowLeastSubnormal", "-1e-45", 0x80000000u, false},
    // 2^24 + 1 is the tie between 2^24 and 2^24 + 2: to even.
    {"IntegerTieToEven", "16777217", 0x4b800000u, false},
    // 16777217.000000000009 lies just above the tie between 2^24 and 2^24 + 2, but its 20th
    // digit is dropped: M 10^-10 is the tie itself, which goes to the even 2^24.
    {"DigitsAfterEighteenthDropped", "16777217000000000009e-12", 0x4b800000u, false},
    {"WrittenExponentBeyondLimit", "1e4933", 0x7f800000u, false},
    {"NegativeWrittenExponentBeyondLimit", "1e-4933", 0x00000000u, false},
    {"ScalingOverflows", "2e4932", 0x7f800000u, true},
    {"ScalingOverflowsTenTimes", "10e4932", 0x7f800000u, true},
    // The largest extended value, about 1.18973e4932, still scales without overflow.
    {"LargestExtendedScales", "1.18973149535723176e4932", 0x7f800000u, false},
    {"ZeroWhateverTheExponent", "-0.000e99999", 0x80000000u, false},
};

class ConversionKnown : public ::testing::TestWithParam<known> {};

TEST_P(ConversionKnown, ReaderAndReferenceGiveTheBits) {
  const known &k = GetParam();
  const converted want = reference_convert(k.text);
  EXPECT_EQ(hex32(bits_of(want.value)), hex32(k.bits)) << "reference";
  EXPECT_EQ(want.overflow, k.overflow) << "reference";
  string_source source{std::string(k.text) + "\n"};
  tavrim::input_stream f(&string_source::read, &source, 64);
  const std::optional<tavrim::decimal_record> r = tavrim::scan_number(f);
  ASSERT_TRUE(r.has_value());
  tavrim::extended::clear_flags();
  const tavrim::extended x = tavrim::decimal_to_extended(*r);
  EXPECT_EQ(tavrim::extended::test_flags(tavrim::extended_flag::overflow) != 0, k.overflow)
      << "reader";
  EXPECT_EQ(hex32(bits_of(tavrim::narrow_to_float(x))), hex32(k.bits)) << "reader";
  if (!k.overflow) {
    EXPECT_EQ(hex32(bits_of(tavrim::decimal_to_float(*r))), hex32(k.bits)) << "decimal_to_float";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ConversionKnown, ::testing::ValuesIn(known_answers),
                         [](const ::testing::TestParamInfo<known> &i) { return i.param.name; });

// The reader's rounded powers 10^(2^k) are the extended values nearest to them: each derived
// here from MPFR, its fields compared with the table's.
TEST(ConversionDifferential, RoundedPowersAreTheNearestExtendedValues) {
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(testing::Message() << "10^" << (1 << (k + 3)));
    const mpfr_srcptr p = factors()[k];
    mpz_t significand;
    mpz_init(significand);
    const mpfr_exp_t e = mpfr_get_z_2exp(significand, p); // p = significand * 2^e, 64 bits
    ASSERT_EQ(mpz_sizeinbase(significand, 2), 64u);
    std::uint64_t bits = 0;
    mpz_export(&bits, nullptr, -1, sizeof bits, 0, 0, significand);
    mpz_clear(significand);
    const tavrim::extended_raw &r = tavrim::rounded_power_raws[k];
    EXPECT_FALSE(r.negative);
    EXPECT_EQ(r.exponent, 16383 + e + 63);
    EXPECT_EQ(r.significand, bits);
  }
}

TEST(ConversionDifferential, ReaderAgreesWithMpfrOnRandomTexts) {
  const std::uint64_t s = seed();
  const std::uint64_t total = scaled(3000000);
  std::printf("conversion: seed 0x%llx (TAVRIM_DIFFERENTIAL_SEED), %llu random texts\n",
              static_cast<unsigned long long>(s), static_cast<unsigned long long>(total));
  const auto start = std::chrono::steady_clock::now();
  text_maker m(s);
  tally counts;
  recorder floats("float bits"), extendeds("extended value"), overflows("overflow"), scans("scan");
  check_batch(sweep_samples(), m, counts, floats, extendeds, overflows, scans);
  std::vector<sample> batch;
  for (std::uint64_t done = 0; done < total; done += batch.size()) {
    batch.clear();
    for (std::uint64_t i = 0; i < 20000 && done + i < total; ++i)
      batch.push_back(make_sample(m));
    check_batch(batch, m, counts, floats, extendeds, overflows, scans);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::uint64_t all = 0;
  for (int i = 0; i < static_cast<int>(family::count); ++i) {
    std::printf("  %-22s %10llu texts\n", family_names[i],
                static_cast<unsigned long long>(counts.texts[static_cast<std::size_t>(i)]));
    all += counts.texts[static_cast<std::size_t>(i)];
  }
  for (const auto &[what, n] : counts.outcomes)
    std::printf("  reference gives %-28s %10llu\n", what.c_str(),
                static_cast<unsigned long long>(n));
  std::printf("  %llu texts in %.1f s; disagreements: float %llu, extended %llu, overflow %llu, "
              "scan %llu\n",
              static_cast<unsigned long long>(all), seconds,
              static_cast<unsigned long long>(floats.count()),
              static_cast<unsigned long long>(extendeds.count()),
              static_cast<unsigned long long>(overflows.count()),
              static_cast<unsigned long long>(scans.count()));
  EXPECT_EQ(floats.count(), 0u);
  EXPECT_EQ(extendeds.count(), 0u);
  EXPECT_EQ(overflows.count(), 0u);
  EXPECT_EQ(scans.count(), 0u);
}

} // namespace
