#include "kinematics/transform.h"

#include "kinematics/trig.h"

namespace tavrim {
namespace {

using ext = long double;

// pi as the double nearest it, 3.141592653589793, used at extended precision.
constexpr ext pi = static_cast<ext>(3.141592653589793);

// Pins an extended intermediate: it is computed here, before anything that follows in the
// source. The asm is opaque and volatile, so the compiler neither reorders it against the other
// pins nor folds through it; it costs no instruction.
inline ext pin(ext x) noexcept {
  asm volatile("" : "+t"(x));
  return x;
}

// Stores a component as a float and waits for the store, so that an overflow raised by the
// narrowing is delivered here, before anything else of the run happens.
inline void store(float &to, ext x) noexcept {
  to = static_cast<float>(x);
  asm volatile("fwait" ::: "memory");
}

// Rounds x to a float and leaves it in memory, where the products of the components take it as
// a float operand (fmul m32, exact widening). Held as eight extended values instead, the
// elements would crowd the eight-register x87 stack and be spilled and reloaded at 80 bits on
// the path of every product.
inline void keep(float &to, ext x) noexcept {
  to = static_cast<float>(x);
  asm volatile("" : "+m"(to));
}

// One component: ((Ti1 A11 + Ti2 A21) + Ti3 A31) vel + ((Ti1 A12 + Ti2 A22)(k miua)) / par
//              + (((Ti1 A13 + Ti2 A23) + Ti3 A33)(k miud)) / par
struct direction {
  float A11, A12, A13, A21, A22, A23, A31, A33;
};

inline ext component(ext Ti1, ext Ti2, ext Ti3, const direction &A, const star_record &s,
                     ext k) noexcept {
  const ext first_sum = pin(pin(Ti1 * A.A11 + Ti2 * A.A21) + Ti3 * A.A31);
  const ext first = pin(first_sum * s.vel);
  const ext second_sum = pin(Ti1 * A.A12 + Ti2 * A.A22);
  const ext kma = pin(k * s.miua);
  const ext second_product = pin(second_sum * kma);
  const ext second = pin(second_product / s.par);
  const ext third_sum = pin(pin(Ti1 * A.A13 + Ti2 * A.A23) + Ti3 * A.A33);
  const ext kmd = pin(k * s.miud);
  const ext third_product = pin(third_sum * kmd);
  const ext third = pin(third_product / s.par);
  return pin(pin(first + second) + third);
}

} // namespace

double right_ascension_angle(float alpha) noexcept {
  return static_cast<double>(pin(pin(static_cast<ext>(alpha) * 15.0f) * pi) / 180.0f);
}

double declination_angle(float delta) noexcept {
  return static_cast<double>(pin(static_cast<ext>(delta) * pi) / 180.0f);
}

void compute_space_velocity(const star_record &s, const transform_constants &t,
                            space_velocity &out) noexcept {
  ext sa, ca, sd, cd;
  sin_cos(right_ascension_angle(s.alpha), sa, ca);
  sin_cos(declination_angle(s.delta), sd, cd);

  // A11 comes first: outside the argument limit its product is where the run stops.
  direction A;
  keep(A.A11, pin(ca * cd));
  keep(A.A12, -sa);
  keep(A.A13, pin(-ca * sd));
  keep(A.A21, pin(sa * cd));
  keep(A.A22, ca);
  keep(A.A23, pin(-sa * sd));
  keep(A.A31, sd);
  keep(A.A33, cd);

  // Each component reads the elements from memory afresh (the empty asm says they may have
  // changed), for the same reason.
  const ext k = t.k;
  asm volatile("" : "+m"(A));
  store(out.U, component(t.T11, t.T12, t.T13, A, s, k));
  asm volatile("" : "+m"(A));
  store(out.V, component(t.T21, t.T22, t.T23, A, s, k));
  asm volatile("" : "+m"(A));
  store(out.W, component(t.T31, t.T32, t.T33, A, s, k));
}

} // namespace tavrim
