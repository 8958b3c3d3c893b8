#include "kinematics/transform.h"

#include "kinematics/extended.h"
#include "kinematics/trig.h"

namespace tavrim {
namespace {

// pi as the double nearest it, 3.141592653589793, used at extended precision.
constexpr double pi = 3.141592653589793;

// Each x87 operation of the extended type is pinned where it is written; the empty asm here
// says that the elements in memory may have changed, so that each component reads them afresh
// as float operands (fmul m32) instead of holding eight extended values on the eight-register
// stack, where they would be spilled and reloaded at 80 bits on the path of every product.
// The software type needs nothing of the kind.
inline void reload(float (&elements)[8]) noexcept {
#if defined(TAVRIM_EXTENDED_X87)
  asm volatile("" : "+m"(elements));
#else
  (void)elements;
#endif
}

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

// Rounds x to a float and stores it in to. On the x87 the narrowing store goes straight to its
// place (fstps), pinned there, instead of through to_float's own float and a copy.
inline void keep(float &to, extended x) noexcept {
#if defined(TAVRIM_EXTENDED_X87)
  to = static_cast<float>(x.native());
  asm volatile("" : "+m"(to));
#else
  to = x.to_float();
#endif
}

// Stores a component as a float and waits for the store, so that an overflow raised by the
// narrowing stops the run here, before anything else of the run happens.
inline void store(float &to, extended x) noexcept {
  keep(to, x);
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
#if defined(TAVRIM_EXTENDED_X87)
  // The long double overload: a default-constructed extended value would be zeroed first, four
  // stores of ten bytes for nothing on the path of every star.
  long double sin_a, cos_a, sin_d, cos_d;
  sin_cos(right_ascension_angle(s.alpha), sin_a, cos_a);
  sin_cos(declination_angle(s.delta), sin_d, cos_d);
  const extended sa(sin_a), ca(cos_a), sd(sin_d), cd(cos_d);
#else
  extended sa, ca, sd, cd;
  sin_cos(right_ascension_angle(s.alpha), sa, ca);
  sin_cos(declination_angle(s.delta), sd, cd);
#endif

  // A11 comes first: outside the argument limit its product is where the run stops. Each
  // element is rounded to a float as it is stored.
  float A[8];
  const extended a11 = ca * cd;
  keep(A[A11], a11);
  const extended a12 = -sa;
  keep(A[A12], a12);
  const extended minus_ca = -ca;
  const extended a13 = minus_ca * sd;
  keep(A[A13], a13);
  const extended a21 = sa * cd;
  keep(A[A21], a21);
  keep(A[A22], ca);
  const extended minus_sa = -sa;
  const extended a23 = minus_sa * sd;
  keep(A[A23], a23);
  keep(A[A31], sd);
  keep(A[A33], cd);

  // The parallax divides twice in each component: the software type prepares it once.
#if defined(TAVRIM_EXTENDED_X87)
  const float &par = s.par;
#else
  const extended::float_divisor par(s.par);
#endif
  reload(A);
  store(out.U, component(t.T11, t.T12, t.T13, A, s, par, t.k));
  reload(A);
  store(out.V, component(t.T21, t.T22, t.T23, A, s, par, t.k));
  reload(A);
  store(out.W, component(t.T31, t.T32, t.T33, A, s, par, t.k));
}

} // namespace tavrim
