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
// additions in order).
inline extended component(float Ti1, float Ti2, float Ti3, const float (&A)[8],
                          const star_record &s, const extended::float_divisor &par,
                          float k) noexcept {
  const extended first_sum = extended::sum_of_products(Ti1, A[A11], Ti2, A[A21], Ti3, A[A31]);
  const extended first = first_sum * of(s.vel);

  const extended second_sum = extended::sum_of_products(Ti1, A[A12], Ti2, A[A22]);
  const extended kma = extended::multiply_floats(k, s.miua);
  const extended second_product = second_sum * kma;
  const extended second = extended::divide_by_float(second_product, par);

  const extended third_sum = extended::sum_of_products(Ti1, A[A13], Ti2, A[A23], Ti3, A[A33]);
  const extended kmd = extended::multiply_floats(k, s.miud);
  const extended third_product = third_sum * kmd;
  const extended third = extended::divide_by_float(third_product, par);

  const extended first_two = first + second;
  return first_two + third;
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
  store_and_wait(out.U, component(t.T11, t.T12, t.T13, A, s, par, t.k));
  extended::reread(A);
  store_and_wait(out.V, component(t.T21, t.T22, t.T23, A, s, par, t.k));
  extended::reread(A);
  store_and_wait(out.W, component(t.T31, t.T32, t.T33, A, s, par, t.k));
}

} // namespace tavrim
