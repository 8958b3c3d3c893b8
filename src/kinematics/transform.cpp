#include "kinematics/transform.h"

#include "kinematics/extended.h"
#include "kinematics/trig.h"

namespace tavrim {
namespace {

// pi as the double nearest it, 3.141592653589793, used at extended precision.
constexpr double pi = 3.141592653589793;

// The direction matrix A without its zero element A32.
enum element { A11, A12, A13, A21, A22, A23, A31, A33 };

// One component: ((Ti1 A11 + Ti2 A21) + Ti3 A31) vel + ((Ti1 A12 + Ti2 A22)(k miua)) / par
//              + (((Ti1 A13 + Ti2 A23) + Ti3 A33)(k miud)) / par
// One operation a statement, in the written order (a sum of products is its products and
// additions in order), in V: the extended type, or its unchecked chain.
template <class V>
__attribute__((always_inline)) inline V
component(float Ti1, float Ti2, float Ti3, const float (&A)[8], const star_record &s,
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

// The angles at extended precision, before they are rounded to double: in the extended type, or
// in its unchecked chain.
template <class V> inline V right_ascension_radians(float alpha) noexcept {
  const V degrees = V::multiply_floats(alpha, 15.0f);
  const V radians_180 = degrees * V::from_double(pi);
  return V::divide_by_float(radians_180, 180.0f);
}

template <class V> inline V declination_radians(float delta) noexcept {
  const V radians_180 = V::from_float(delta) * V::from_double(pi);
  return V::divide_by_float(radians_180, 180.0f);
}

// Stores a component as a float and waits for the store, so that an overflow raised by the
// narrowing stops the run here, before anything else of the run happens.
inline void store_and_wait(float &to, extended x) noexcept {
  x.store_to(to);
  extended::wait();
}

// An element of A rounded to a float as it is stored; by a chain, with whether the chain kept to
// its hot paths.
template <class E> inline void store_element(const E &x, float &to, std::uint32_t &) noexcept {
  x.store_to(to);
}
template <class E>
inline void store_element(const typename E::unchecked &x, float &to, std::uint32_t &left) noexcept {
  left |= x.narrow_to(to);
}

// A11 comes first: outside the argument limit its product is where the run stops. Each element
// is rounded to a float as it is stored. In E, or in E's unchecked chain (V).
template <class E, class V>
__attribute__((always_inline)) inline void direction_elements(const V &sa, const V &ca, const V &sd,
                                                              const V &cd, float (&A)[8],
                                                              std::uint32_t &left) noexcept {
  const V a11 = ca * cd;
  store_element<E>(a11, A[A11], left);
  const V a12 = -sa;
  store_element<E>(a12, A[A12], left);
  const V minus_ca = -ca;
  const V a13 = minus_ca * sd;
  store_element<E>(a13, A[A13], left);
  const V a21 = sa * cd;
  store_element<E>(a21, A[A21], left);
  store_element<E>(ca, A[A22], left);
  const V minus_sa = -sa;
  const V a23 = minus_sa * sd;
  store_element<E>(a23, A[A23], left);
  store_element<E>(sd, A[A31], left);
  store_element<E>(cd, A[A33], left);
}

} // namespace

double right_ascension_angle(float alpha) noexcept {
  return right_ascension_radians<extended>(alpha).to_double();
}

double declination_angle(float delta) noexcept {
  return declination_radians<extended>(delta).to_double();
}

namespace {

template <class E>
void space_velocity_as(const star_record &s, const transform_constants &t,
                       space_velocity &out) noexcept {
  E sa, ca, sd, cd;
  // The angles in this order (the sine and cosine raise nothing in between), their sines and
  // cosines side by side. By the unchecked chains first, where the type has them; where a step
  // leaves its hot path, again by the operations.
  double a = 0, d = 0;
  std::uint32_t angles_left = 1;
  if constexpr (E::unchecked_chains) {
    using chain = typename E::unchecked;
    angles_left = right_ascension_radians<chain>(s.alpha).narrow_to(a) |
                  declination_radians<chain>(s.delta).narrow_to(d);
  }
  if (angles_left != 0) {
    a = right_ascension_angle(s.alpha);
    d = declination_angle(s.delta);
  }
  sin_cos(a, d, sa, ca, sd, cd);

  // The parallax divides twice in each component: held once for the six quotients.
  float A[8];
  const typename E::float_divisor par(s.par);
  if constexpr (E::unchecked_chains) {
    // The elements and the three components side by side by the unchecked chains, which share
    // their operands and raise nothing. Where every step kept to its hot path these are the
    // values, and only the stores are left (in order, each where an overflow would stop the
    // run); else all of it again by the operations, which raise the flags and stop the run where
    // they arise.
    using chain = typename E::unchecked;
    std::uint32_t left = 0;
    const chain sa_chain = chain::of(sa), ca_chain = chain::of(ca), sd_chain = chain::of(sd),
                cd_chain = chain::of(cd);
    direction_elements<E>(sa_chain, ca_chain, sd_chain, cd_chain, A, left);
    const chain u = component<chain>(t.T11, t.T12, t.T13, A, s, par, t.k);
    const chain v = component<chain>(t.T21, t.T22, t.T23, A, s, par, t.k);
    const chain w = component<chain>(t.T31, t.T32, t.T33, A, s, par, t.k);
    left |= static_cast<std::uint32_t>(!u.complete()) | static_cast<std::uint32_t>(!v.complete()) |
            static_cast<std::uint32_t>(!w.complete());
    if (left == 0) {
      store_and_wait(out.U, u.value());
      store_and_wait(out.V, v.value());
      store_and_wait(out.W, w.value());
      return;
    }
  }
  std::uint32_t unused = 0;
  direction_elements<E>(sa, ca, sd, cd, A, unused);
  E::reread(A);
  store_and_wait(out.U, component<E>(t.T11, t.T12, t.T13, A, s, par, t.k));
  E::reread(A);
  store_and_wait(out.V, component<E>(t.T21, t.T22, t.T23, A, s, par, t.k));
  E::reread(A);
  store_and_wait(out.W, component<E>(t.T31, t.T32, t.T33, A, s, par, t.k));
}

} // namespace

void compute_space_velocity(const star_record &s, const transform_constants &t,
                            space_velocity &out) noexcept {
  space_velocity_as<extended>(s, t, out);
}

} // namespace tavrim
