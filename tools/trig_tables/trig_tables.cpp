/*
 * Evaluates the constants of a sine and cosine in MPFR and lays them out as the text of a C++
 * header. A value takes one of two ways: scaled to an integer and cut into 64-bit words, or peeled
 * into doubles, where each step leaves its remainder in the same variable. The text is appended
 * section by section, and the working variables are reused between sections, so the order of the
 * statements matters.
 */
#include "trig_tables.h"

#include <gmp.h>
#include <mpfr.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace tavrim_tools {
namespace {

// The widest use is 2/pi times 2^320, which leaves some 280 bits below the last one kept.
constexpr mpfr_prec_t precision = 600;

// Owns one mpfr_t. Copying is deleted because two objects would share one significand and both
// would clear it.
class mp {
public:
  // The value starts as NaN, so it must be set before it is read.
  mp() { mpfr_init2(v_, precision); }
  ~mp() { mpfr_clear(v_); }
  mp(const mp &) = delete;
  mp &operator=(const mp &) = delete;
  mpfr_ptr operator*() { return v_; }

private:
  mpfr_t v_;
};

// v 2^scale as an integer (rounded as asked) in count 64-bit words, high word first.
std::vector<std::uint64_t> words(mpfr_ptr v, int scale, int count, mpfr_rnd_t rounding) {
  mp scaled;
  // Scaling goes into a separate variable, so v keeps its value and the caller can cut it again at
  // another scale.
  mpfr_mul_2si(*scaled, v, scale, MPFR_RNDN); // exact
  mpz_t z, word;
  mpz_init(z);
  mpz_init(word);
  mpfr_get_z(z, *scaled, rounding);
  // The words carry no sign, so a negative value is refused. So is 1 at scale 128 in two words:
  // 2^128 takes 129 bits.
  if (mpz_sgn(z) < 0 || mpz_sizeinbase(z, 2) > static_cast<std::size_t>(64 * count))
    throw std::logic_error("constant does not fit its words");
  std::vector<std::uint64_t> out(static_cast<std::size_t>(count));
  // Cuts the lowest word first and fills from the back: 2^64 + 5 in two words becomes {1, 5}.
  for (int i = count - 1; i >= 0; --i) {
    mpz_fdiv_r_2exp(word, z, 64);
    out[static_cast<std::size_t>(i)] = mpz_get_ui(word);
    mpz_fdiv_q_2exp(z, z, 64);
  }
  mpz_clear(word);
  mpz_clear(z);
  return out;
}

// The double nearest v as a hexadecimal literal; v is left holding what the double misses.
std::string nearest_double(mpfr_ptr v) {
  const double d = mpfr_get_d(v, MPFR_RNDN);
  mpfr_sub_d(v, v, d, MPFR_RNDN); // exact: 600 bits hold the difference
  char buf[40];
  // %a prints the double exactly, so the compiled literal is the same double.
  std::snprintf(buf, sizeof buf, "%a", d);
  return buf;
}

// "{hi, lo}": the double nearest v and the double nearest the rest.
std::string double_pair(mpfr_ptr v) {
  // A statement of its own, because the second call must find the remainder that this one leaves
  // in v.
  const std::string hi = nearest_double(v);
  return "{" + hi + ", " + nearest_double(v) + "}";
}

std::string hex(std::uint64_t w) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016llxu", static_cast<unsigned long long>(w));
  return buf;
}

// "{w0, w1, ...}", high word first.
std::string word_list(const std::vector<std::uint64_t> &w) {
  std::string out = "{";
  for (std::size_t i = 0; i < w.size(); ++i)
    out += (i == 0 ? "" : ", ") + hex(w[i]);
  return out + "}";
}

// "<declaration> = {w0, w1, ...};" with the words packed into lines of at most 100 columns,
// continuation lines aligned after the brace, as the repository's format lays them out.
std::string word_array(const std::string &declaration, const std::vector<std::uint64_t> &w) {
  const std::string head = declaration + " = {";
  std::string out = head, line = head;
  // out gathers the whole text, line only the current row, for its width. With half_pi_180 the
  // head is 42 columns and a word with its comma 20: two words reach 83, the third would reach 105
  // and goes to the next row.
  for (std::size_t i = 0; i < w.size(); ++i) {
    const std::string item = hex(w[i]) + (i + 1 == w.size() ? "};" : ",");
    if (i != 0 && line.size() + 1 + item.size() > 100) {
      out += "\n" + std::string(head.size(), ' ');
      line = std::string(head.size(), ' ');
    } else if (i != 0) {
      out += " ";
      line += " ";
    }
    out += item;
    line += item;
  }
  return out + "\n\n";
}

} // namespace

std::string trig_tables_text() {
  std::string out =
      "// trig_tables.h - the constants of the sine and cosine, as integers: each value times a\n"
      "// power of two, rounded as its comment says, high word first; and as doubles.\n"
      "//\n"
      "// Made by tools/trig_tables from 600-bit MPFR values; not to be edited by hand. A test\n"
      "// holds this file to what the generator makes: after a change to the generator, run\n"
      "//   build/release/tools/trig_tables > src/kinematics/trig_tables.h\n"
      "#pragma once\n"
      "\n"
      "#include <cstdint>\n"
      "\n"
      "namespace tavrim {\n"
      "namespace trig_tables {\n"
      "\n";

  mp pi, v, x;
  mpfr_const_pi(*pi, MPFR_RNDN);

  out += "// pi/2 times 2^180, rounded to nearest.\n";
  mpfr_div_2ui(*v, *pi, 1, MPFR_RNDN);
  // pi/2 lies between 1 and 2, so this takes 181 of the 192 bits. v is read again for the 126-bit
  // form.
  out += word_array("constexpr std::uint64_t half_pi_180[3]", words(*v, 180, 3, MPFR_RNDN));

  out += "// pi/2 times 2^126, rounded to nearest.\n";
  out += word_array("constexpr std::uint64_t half_pi_126[2]", words(*v, 126, 2, MPFR_RNDN));

  out += "// 2/pi times 2^320, rounded down.\n";
  mpfr_ui_div(*v, 2, *pi, MPFR_RNDN);
  out += word_array("constexpr std::uint64_t two_over_pi_320[5]", words(*v, 320, 5, MPFR_RNDD));

  out += "// sin(k/64) and cos(k/64) times 2^128, rounded to nearest, for k = 1 .. 51: 51/64 lies\n"
         "// beyond pi/4, the largest reduced angle. Entry 0 is not used.\n";
  out += "struct step_entry {\n  std::uint64_t s[2], c[2];\n};\n\n";
  out += "constexpr int step_count = 52;\n\n";
  out += "constexpr step_entry steps[step_count] = {\n";
  // The bound must agree with the step_count printed above. k = 0 stays zero because cos(0) = 1
  // does not fit two words at this scale.
  for (int k = 0; k < 52; ++k) {
    std::vector<std::uint64_t> s(2, 0), c(2, 0);
    if (k != 0) {
      mpfr_set_si(*x, k, MPFR_RNDN);
      mpfr_div_2ui(*x, *x, 6, MPFR_RNDN);
      mpfr_sin(*v, *x, MPFR_RNDN);
      s = words(*v, 128, 2, MPFR_RNDN);
      mpfr_cos(*v, *x, MPFR_RNDN);
      c = words(*v, 128, 2, MPFR_RNDN);
    }
    out +=
        "    {" + word_list(s) + ",\n     " + word_list(c) + "}, // " + std::to_string(k) + "/64\n";
  }
  out += "};\n\n";

  out +=
      "// The same in doubles, for the fast route of the catalogue's angles.\n"
      "//\n"
      "// pi/2 in three parts: the first a multiple of 2^-42, the second of 2^-85 (n times either\n"
      "// is exact for n below 2^10), the third the double nearest the rest; all to nearest.\n";
  {
    mp part, rest;
    mpfr_div_2ui(*rest, *pi, 1, MPFR_RNDN);
    const char *names[2] = {"half_pi_part1", "half_pi_part2"};
    const int scales[2] = {42, 85};
    for (int i = 0; i < 2; ++i) {
      // Rounds rest to a multiple of 2^-42, then what remains to one of 2^-85. The first part has
      // 43 bits, so a factor below 2^10 still fits a double's 53.
      mpfr_mul_2ui(*part, *rest, static_cast<unsigned long>(scales[i]), MPFR_RNDN);
      mpfr_rint(*part, *part, MPFR_RNDN);
      mpfr_div_2ui(*part, *part, static_cast<unsigned long>(scales[i]), MPFR_RNDN);
      // Must come before nearest_double, which leaves part holding zero.
      mpfr_sub(*rest, *rest, *part, MPFR_RNDN); // exact
      out += std::string("constexpr double ") + names[i] + " = " + nearest_double(*part) + ";\n";
    }
    out += "constexpr double half_pi_part3 = " + nearest_double(*rest) + ";\n\n";
  }
  out += "// -1/6 as the double nearest it and the double nearest the rest.\n";
  mpfr_set_si(*v, -1, MPFR_RNDN);
  mpfr_div_ui(*v, *v, 6, MPFR_RNDN);
  {
    const std::string hi = nearest_double(*v);
    out += "constexpr double minus_sixth_high = " + hi + ";\n";
    out += "constexpr double minus_sixth_low = " + nearest_double(*v) + ";\n\n";
  }
  out += "// sin(k/256) and cos(k/256), each as the double nearest it and the double nearest the\n"
         "// rest, for k = 0 .. 202: 201/256 holds the largest reduced angle, pi/4 and a hair.\n";
  out += "struct fine_step {\n  double s[2], c[2];\n};\n\n";
  out += "constexpr int fine_step_count = 203;\n\n";
  out += "constexpr fine_step fine_steps[fine_step_count] = {\n";
  // Here k = 0 needs no exception: a double holds 1 exactly, and the remainder is 0.
  for (int k = 0; k < 203; ++k) {
    mpfr_set_si(*x, k, MPFR_RNDN);
    mpfr_div_2ui(*x, *x, 8, MPFR_RNDN);
    mpfr_sin(*v, *x, MPFR_RNDN);
    // Turned into text at once, since the cosine overwrites v.
    const std::string s = double_pair(*v);
    mpfr_cos(*v, *x, MPFR_RNDN);
    const std::string c = double_pair(*v), note = "}, // " + std::to_string(k) + "/256\n";
    // One line where it fits in 100 columns, as the repository's format lays it out.
    const std::string line = "    {" + s + ", " + c + note;
    // The limit is 101 because line includes its line feed.
    out += line.size() <= 101 ? line : "    {" + s + ",\n     " + c + note;
  }
  out += "};\n\n";
  out += "} // namespace trig_tables\n} // namespace tavrim\n";
  return out;
}

} // namespace tavrim_tools
