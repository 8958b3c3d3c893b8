// draws.h - normal draws of a star's parallax, proper motions and radial velocity from its
// errors and correlations, the same bits on every machine.
//
// philox4x64_10: the counter-based generator Philox4x64-10 (Salmon et al. 2011): four 64-bit
// words of counter and two of key -> four 64-bit words, a pure function.
// log_of: the natural logarithm of a positive finite double, from + - * / alone.
// normal_source: the standard normal deviates of one draw of one star: given the seed, the star's
// number (its row among the table's rows, from 1) and the draw's (from 1); next() gives the next.
// factorise: the errors and correlations of a star -> draw_factor (the Cholesky factor of the
// correlation matrix of parallax, pmra and pmdec, and the four errors), or why there is none.
// draw_values: the mean values (parallax, pmra, pmdec, radial velocity: any units, the errors'
// the same) and a factor -> one draw of the four, from the normals of a source.
//
// Notes:
//  1. The same seed, star and draw give the same bits on every machine with IEEE doubles: the
//     generator is integer arithmetic; the deviates come from Marsaglia's polar method with the
//     logarithm log_of (one rounding a step, no contraction into fused operations, no library
//     function but the correctly rounded sqrt). No std:: distribution, whose output differs
//     between the standard libraries, and no libm, whose log differs between its versions.
//  2. A star's draws depend on the seed, its number and the draw's number alone, not on the other
//     stars or on the order in which the stars are drawn.
//  3. factorise refuses an error that is zero, negative or not finite, a correlation beyond
//     [-1, 1] or not finite, and a correlation matrix that is not positive definite (a pivot of
//     the Cholesky factorisation that is not above zero).
//  4. Nothing allocates.
//
// Example: draw_factor f; factorise(errors, f); normal_source z(1, star, k);
//          draw_values(mean, f, z, out);
#pragma once

#include <cstdint>

namespace tavrim_draws {

struct philox_block {
  std::uint64_t word[4];
};
philox_block philox4x64_10(const std::uint64_t counter[4], const std::uint64_t key[2]);

double log_of(double x);

class normal_source {
public:
  normal_source(std::uint64_t seed, std::uint64_t star, std::uint64_t draw);
  double next();

private:
  std::uint64_t next_word();
  std::uint64_t counter_[4];
  std::uint64_t key_[2];
  philox_block block_{};
  int used_ = 4; // words of block_ taken
  double spare_ = 0;
  bool has_spare_ = false;
};

// The standard errors (parallax, pmra, pmdec, radial velocity) and the three correlations.
struct star_errors {
  double error[4] = {};
  double parallax_pmra = 0, parallax_pmdec = 0, pmra_pmdec = 0;
};

// The lower triangle of the Cholesky factor of the correlation matrix
//     | 1    r12  r13 |     | 1    0    0   |
//     | r12  1    r23 |  =  | L21  L22  0   |  times its transpose,
//     | r13  r23  1   |     | L31  L32  L33 |
// and the errors that scale it.
struct draw_factor {
  double L21 = 0, L22 = 1, L31 = 0, L32 = 0, L33 = 1;
  double error[4] = {};
};

enum class factor_fault { none, error_not_positive, correlation_range, not_positive_definite };
// The index (0..3) of the error, or (4..6) of the correlation, at fault, in which.
factor_fault factorise(const star_errors &e, draw_factor &f, int &which);

void draw_values(const double mean[4], const draw_factor &f, normal_source &z, double out[4]);

} // namespace tavrim_draws
