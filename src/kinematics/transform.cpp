#include "kinematics/transform.h"

#include "kinematics/extended.h"
#include "kinematics/trig.h"

namespace tavrim {
namespace {

// pi as the double nearest it, 3.141592653589793, used at extended precision.
constexpr double pi = 3.141592653589793;

// The direction matrix A without its zero element A32.
enum element { A11, A12, A13, A21, A22, A23, A31, A33 };

inline extended of(float f) noexcept { return extended::from_float(f); }

// One component: ((Ti1 A11 + Ti2 A21) + Ti3 A31) vel + ((Ti1 A12 + Ti2 A22)(k miua)) / par
//              + (((Ti1 A13 + Ti2 A23) + Ti3 A33)(k miud)) / par
// One operation a statement, in the written order (a sum of products is its products and
// additions in order), in V: the extended type, or its unchecked chain.
template <class V>
inline V component(float Ti1, float Ti2, float Ti3, const float (&A)[8], const star_record &s,
                   const extended::float_divisor &par, float k) noexcept {
  const V first_sum = V::sum_of_products(Ti1, A[A11], Ti2, A[A21], Ti3, A[A31]);
  const V first = first_sum * V::from_float(s.vel);

  const V second_sum = V::sum_of_products(Ti1, A[A12], Ti2, A[A22]);
  const V kma = V::multiply_floats(k, s.miua);
  const V second_product = second_sum * kma;
  const V second = V::divide_by_float(second_product, par);

  const V third_sum = V::sum_of_products(Ti1, A[A13], Ti2, A[A23], Ti3, A[A33]);
  const V kmd = V::multiply_floats(k, s.miud);
  const V third_product = third_sum * kmd;
  const V third = V::divide_by_float(third_product, par);

  const V first_two = first + second;
  return first_two + third;
}

// The component by the unchecked chain where every step of it keeps to its hot path (the same
// value, and no flag raised); else again by the operations themselves, which raise the flags
// and stop the run where they arise.
inline extended component_of(float Ti1, float Ti2, float Ti3, const float (&A)[8],
                             const star_record &s, const extended::float_divisor &par,
                             float k) noexcept {
  const extended::unchecked fast = component<extended::unchecked>(Ti1, Ti2, Ti3, A, s, par, k);
  if (fast.complete())
    return fast.value();
  return component<extended>(Ti1, Ti2, Ti3, A, s, par, k);
}

// Stores a component as a float and waits for the store, so that an overflow raised by the
// narrowing stops the run here, before anything else of the run happens.
inline void store_and_wait(float &to, extended x) noexcept {
  x.store_to(to);
  extended::wait();
}

} // namespace

double right_ascension_angle(float alpha) noexcept {
  const extended degrees = extended::multiply_floats(alpha, 15.0f);
  const extended radians_180 = degrees * extended::from_double(pi);
  const extended radians = extended::divide_by_float(radians_180, 180.0f);
  return radians.to_double();
}

double declination_angle(float delta) noexcept {
  const extended radians_180 = of(delta) * extended::from_double(pi);
  const extended radians = extended::divide_by_float(radians_180, 180.0f);
  return radians.to_double();
}

void compute_space_velocity(const star_record &s, const transform_constants &t,
                            space_velocity &out) noexcept {
  extended sa, ca, sd, cd;
  sin_cos(right_ascension_angle(s.alpha), sa, ca);
  sin_cos(declination_angle(s.delta), sd, cd);

  // A11 comes first: outside the argument limit its product is where the run stops. Each
  // element is rounded to a float as it is stored.
  float A[8];
  const extended a11 = ca * cd;
  a11.store_to(A[A11]);
  const extended a12 = -sa;
  a12.store_to(A[A12]);
  const extended minus_ca = -ca;
  const extended a13 = minus_ca * sd;
  a13.store_to(A[A13]);
  const extended a21 = sa * cd;
  a21.store_to(A[A21]);
  ca.store_to(A[A22]);
  const extended minus_sa = -sa;
  const extended a23 = minus_sa * sd;
  a23.store_to(A[A23]);
  sd.store_to(A[A31]);
  cd.store_to(A[A33]);

  // The parallax divides twice in each component: held once for the six quotients.
  const extended::float_divisor par(s.par);
  extended::reread(A);
  store_and_wait(out.U, component_of(t.T11, t.T12, t.T13, A, s, par, t.k));
  extended::reread(A);
  store_and_wait(out.V, component_of(t.T21, t.T22, t.T23, A, s, par, t.k));
  extended::reread(A);
  store_and_wait(out.W, component_of(t.T31, t.T32, t.T33, A, s, par, t.k));
}

} // namespace tavrim
