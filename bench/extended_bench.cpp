// The extended type: ns per operation of the x87 and of the software implementation side by
// side, on operands as the run has them (floats, their products, general 64-bit significands),
// and a chain shaped as one velocity component (products of floats, sums, two divisions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kinematics/extended.h"

namespace {

constexpr int n = 1024;

struct operands {
  std::vector<float> f, g;
  std::vector<double> d;
};

const operands &data() {
  static const operands o = [] {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f), p(0.001f, 0.5f);
    operands r;
    for (int i = 0; i < n; ++i) {
      r.f.push_back(u(rng));
      r.g.push_back(p(rng));
      r.d.push_back(static_cast<double>(u(rng)) / 3.0);
    }
    return r;
  }();
  return o;
}

// Operands with full 64-bit significands: quotients of floats.
template <class T> std::vector<T> wide() {
  const operands &o = data();
  std::vector<T> v;
  for (int i = 0; i < n; ++i)
    v.push_back(T::from_float(o.f[i]) / T::from_float(o.g[i]));
  return v;
}

template <class T> std::vector<T> floats(const std::vector<float> &f) {
  std::vector<T> v;
  for (float x : f)
    v.push_back(T::from_float(x));
  return v;
}

template <class T, class F> void each(benchmark::State &state, F op) {
  const std::vector<T> a = wide<T>();
  std::vector<T> b = wide<T>();
  std::rotate(b.begin(), b.begin() + 1, b.end());
  for (auto _ : state)
    for (int i = 0; i < n; ++i) {
      T r = op(a[i], b[i]);
      benchmark::DoNotOptimize(r);
    }
  state.SetItemsProcessed(state.iterations() * n);
}

template <class T> void add(benchmark::State &s) {
  each<T>(s, [](T a, T b) { return a + b; });
}
template <class T> void subtract(benchmark::State &s) {
  each<T>(s, [](T a, T b) { return a - b; });
}
template <class T> void multiply(benchmark::State &s) {
  each<T>(s, [](T a, T b) { return a * b; });
}
template <class T> void divide(benchmark::State &s) {
  each<T>(s, [](T a, T b) { return a / b; });
}

// A product of two floats: exact, no rounding.
template <class T> void multiply_floats(benchmark::State &state) {
  const operands &o = data();
  for (auto _ : state)
    for (int i = 0; i < n; ++i) {
      T r = T::from_float(o.f[i]) * T::from_float(o.g[i]);
      benchmark::DoNotOptimize(r);
    }
  state.SetItemsProcessed(state.iterations() * n);
}

// A sum of three products of floats, as the first term of a component: three products and
// two additions on the x87, one exact sum and one rounding in software where it may.
template <class T> void sum_of_products(benchmark::State &state) {
  const operands &o = data();
  for (auto _ : state)
    for (int i = 0; i + 6 < n; ++i) {
      T r = T::sum_of_products(o.f[i], o.g[i], o.f[i + 1], o.g[i + 1], o.f[i + 2], o.g[i + 2]);
      benchmark::DoNotOptimize(r);
    }
  state.SetItemsProcessed(state.iterations() * (n - 6));
}

// Quotients by one float divisor, prepared once (the parallax of a star).
template <class T> void divide_by_prepared_float(benchmark::State &state) {
  const std::vector<T> a = wide<T>();
  const operands &o = data();
  for (auto _ : state)
    for (int j = 0; j < n; j += 8) {
      const typename T::float_divisor b(o.g[j]);
      for (int i = j; i < j + 8; ++i) {
        T r = T::divide_by_float(a[i], b);
        benchmark::DoNotOptimize(r);
      }
    }
  state.SetItemsProcessed(state.iterations() * n);
}

template <class T> void to_float(benchmark::State &state) {
  const std::vector<T> a = wide<T>();
  for (auto _ : state)
    for (int i = 0; i < n; ++i) {
      float f = a[i].to_float();
      benchmark::DoNotOptimize(f);
    }
  state.SetItemsProcessed(state.iterations() * n);
}

template <class T> void to_double(benchmark::State &state) {
  const std::vector<T> a = wide<T>();
  for (auto _ : state)
    for (int i = 0; i < n; ++i) {
      double d = a[i].to_double();
      benchmark::DoNotOptimize(d);
    }
  state.SetItemsProcessed(state.iterations() * n);
}

template <class T> void from_double(benchmark::State &state) {
  const operands &o = data();
  for (auto _ : state)
    for (int i = 0; i < n; ++i) {
      T r = T::from_double(o.d[i]);
      benchmark::DoNotOptimize(r);
    }
  state.SetItemsProcessed(state.iterations() * n);
}

template <class T> void to_int64(benchmark::State &state) {
  const std::vector<T> a = wide<T>();
  const T scale = T::from_int64(1000000);
  std::vector<T> b;
  for (const T &x : a)
    b.push_back(x * scale);
  for (auto _ : state)
    for (int i = 0; i < n; ++i) {
      std::int64_t r = b[i].to_int64();
      benchmark::DoNotOptimize(r);
    }
  state.SetItemsProcessed(state.iterations() * n);
}

// One velocity component: ((T1 A11 + T2 A21) + T3 A31) vel + ((T1 A12 + T2 A22)(k miua)) / par
// + (((T1 A13 + T2 A23) + T3 A33)(k miud)) / par, one operation per statement: 19 operations,
// counted as such.
template <class T> void component(benchmark::State &state) {
  const operands &o = data();
  const T t1 = T::from_double(-0.0548755604), t2 = T::from_double(-0.8734370902),
          t3 = T::from_double(-0.4838350155), k = T::from_double(4.74057);
  for (auto _ : state)
    for (int i = 0; i + 8 < n; ++i) {
      const float *a = &o.f[i];
      const T p1 = t1 * T::from_float(a[0]);
      const T p2 = t2 * T::from_float(a[1]);
      const T s1 = p1 + p2;
      const T p3 = t3 * T::from_float(a[2]);
      const T s2 = s1 + p3;
      const T first = s2 * T::from_float(o.g[i]);
      const T q1 = t1 * T::from_float(a[3]);
      const T q2 = t2 * T::from_float(a[4]);
      const T s3 = q1 + q2;
      const T kma = k * T::from_float(a[5]);
      const T second = s3 * kma / T::from_float(o.g[i + 1]);
      const T r1 = t1 * T::from_float(a[6]);
      const T r2 = t2 * T::from_float(a[7]);
      const T s4 = r1 + r2;
      const T r3 = t3 * T::from_float(a[8]);
      const T s5 = s4 + r3;
      const T kmd = k * T::from_float(a[5]);
      const T third = s5 * kmd / T::from_float(o.g[i + 1]);
      const T sum = first + second;
      float r = (sum + third).to_float();
      benchmark::DoNotOptimize(r);
    }
  state.SetItemsProcessed(state.iterations() * (n - 8) * 19);
}

#define BOTH(name)                                                                                 \
  BENCHMARK_TEMPLATE(name, tavrim::x87_extended)->Name(#name "/x87");                              \
  BENCHMARK_TEMPLATE(name, tavrim::software_extended)->Name(#name "/software")

BOTH(add);
BOTH(subtract);
BOTH(multiply);
BOTH(multiply_floats);
BOTH(divide);
BOTH(sum_of_products);
BOTH(divide_by_prepared_float);
BOTH(to_float);
BOTH(to_double);
BOTH(from_double);
BOTH(to_int64);
BOTH(component);

} // namespace
