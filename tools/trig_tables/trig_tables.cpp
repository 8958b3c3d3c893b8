#include "trig_tables.h"

#include <gmp.h>
#include <mpfr.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace tavrim_tools {
namespace {

constexpr mpfr_prec_t precision = 600;

class mp {
public:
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
  mpfr_mul_2si(*scaled, v, scale, MPFR_RNDN); // exact
  mpz_t z, word;
  mpz_init(z);
  mpz_init(word);
  mpfr_get_z(z, *scaled, rounding);
  if (mpz_sgn(z) < 0 || mpz_sizeinbase(z, 2) > static_cast<std::size_t>(64 * count))
    throw std::logic_error("constant does not fit its words");
  std::vector<std::uint64_t> out(static_cast<std::size_t>(count));
  for (int i = count - 1; i >= 0; --i) {
    mpz_fdiv_r_2exp(word, z, 64);
    out[static_cast<std::size_t>(i)] = mpz_get_ui(word);
    mpz_fdiv_q_2exp(z, z, 64);
  }
  mpz_clear(word);
  mpz_clear(z);
  return out;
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
      "// power of two, rounded as its comment says, high word first.\n"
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
  out += "} // namespace trig_tables\n} // namespace tavrim\n";
  return out;
}

} // namespace tavrim_tools
