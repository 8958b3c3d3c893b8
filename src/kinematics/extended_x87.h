// extended_x87.h - the extended type on the x87 itself (x86-64 only): what the hardware does
// (the interface and its rules: extended.h).
//
// Given: extended values, built from floats, doubles, 64-bit integers, a raw view or a long
// double.
// Returns: the operations of extended.h; the flags as the x87 status word.
//
// Notes:
//  1. Each operation is the plain long double operation, its result pinned on the register
//     stack by an empty volatile asm: the compiler keeps the instruction where the code wrote
//     it, in order with the other pins and with the flag and wait calls, and folds nothing
//     through it; the pin costs no instruction.
//  2. Conversions from float and double stay plain, so that the compiler takes them as the
//     memory operand of the arithmetic (fmul m32): the invalid operation of a signalling NaN
//     float or double is raised by the first operation that uses it at the latest.
//  3. Beyond the common interface: the value as a long double and from one (native(), the
//     explicit constructor). The flags are raised only where the control word masks the
//     exception; unmasked, the x87 traps at the next x87 instruction or at wait().
//  4. A default-initialised value is indeterminate, as a long double's (no store of a zero that
//     a sine or cosine overwrites); x87_extended() is +0.
//
// Example: auto p = x87_extended::from_float(a) * x87_extended::from_float(b);
#pragma once

#if defined(__x86_64__)

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kinematics/extended_format.h"

namespace tavrim {

class x87_extended {
public:
  x87_extended() noexcept = default;
  explicit x87_extended(long double v) noexcept : v_(v) {}
  long double native() const noexcept { return v_; }

  static x87_extended from_raw(extended_raw r) noexcept {
    unsigned char bytes[sizeof(long double)] = {};
    const std::uint16_t se =
        static_cast<std::uint16_t>((r.negative ? 0x8000u : 0u) | (r.exponent & 0x7fffu));
    std::memcpy(bytes, &r.significand, 8);
    std::memcpy(bytes + 8, &se, 2);
    long double v;
    std::memcpy(&v, bytes, sizeof v);
    return x87_extended(v);
  }
  // The 80 bits written straight into the value's bytes, one 8-byte and one 2-byte store: never
  // through a local that an fldt reads back, a 10-byte load that no store of 8 and 2 bytes
  // forwards to, so that it would wait for both stores to reach the cache.
  void set_raw(extended_raw r) noexcept {
    const std::uint16_t se =
        static_cast<std::uint16_t>((r.negative ? 0x8000u : 0u) | (r.exponent & 0x7fffu));
    unsigned char *bytes = reinterpret_cast<unsigned char *>(&v_);
    std::memcpy(bytes, &r.significand, 8);
    std::memcpy(bytes + 8, &se, 2);
  }
  extended_raw raw() const noexcept {
    unsigned char bytes[sizeof(long double)];
    std::memcpy(bytes, &v_, sizeof v_);
    extended_raw r;
    std::uint16_t se;
    std::memcpy(&r.significand, bytes, 8);
    std::memcpy(&se, bytes + 8, 2);
    r.negative = (se >> 15) != 0;
    r.exponent = static_cast<std::uint16_t>(se & 0x7fffu);
    return r;
  }

  static x87_extended from_float(float f) noexcept {
    return x87_extended(static_cast<long double>(f));
  }
  static x87_extended multiply_floats(float a, float b) noexcept {
    return from_float(a) * from_float(b);
  }
  static x87_extended divide_by_float(x87_extended a, float b) noexcept {
    return a / from_float(b);
  }
  // The products and the sums in the written order.
  static x87_extended sum_of_products(float a1, float b1, float a2, float b2) noexcept {
    const x87_extended p = multiply_floats(a1, b1);
    const x87_extended q = multiply_floats(a2, b2);
    return p + q;
  }
  static x87_extended sum_of_products(float a1, float b1, float a2, float b2, float a3,
                                      float b3) noexcept {
    const x87_extended pair = sum_of_products(a1, b1, a2, b2);
    const x87_extended r = multiply_floats(a3, b3);
    return pair + r;
  }
  // The float where it lies: the x87 divides by it as a memory operand (fdivs), read there at
  // each quotient, with nothing prepared and no copy of it kept. It refers to the float, which
  // must outlive it (no temporary).
  class float_divisor {
  public:
    explicit float_divisor(const float &b) noexcept : b_(b) {}
    explicit float_divisor(const float &&) = delete;

  private:
    friend class x87_extended;
    const float &b_;
  };
  static x87_extended divide_by_float(x87_extended a, const float_divisor &b) noexcept {
    return a / from_float(b.b_);
  }
  static x87_extended from_double(double d) noexcept {
    return x87_extended(static_cast<long double>(d));
  }
  static x87_extended from_int64(std::int64_t i) noexcept {
    return x87_extended(static_cast<long double>(i));
  }
  static x87_extended from_uint64(std::uint64_t u) noexcept {
    return x87_extended(static_cast<long double>(u));
  }

  // The store is pinned in memory, so that it (and what it raises) happens here.
  float to_float() const noexcept {
    float f = static_cast<float>(v_);
    asm volatile("" : "+m"(f));
    return f;
  }
  double to_double() const noexcept {
    double d = static_cast<double>(v_);
    asm volatile("" : "+m"(d));
    return d;
  }
  std::int64_t to_int64() const noexcept {
    long long r;
    asm volatile("fistpll %0" : "=m"(r) : "t"(v_) : "st");
    return r;
  }
  // The narrowing store straight to its place (fstps), pinned there, instead of through
  // to_float's own float and a copy.
  void store_to(float &to) const noexcept {
    to = static_cast<float>(v_);
    asm volatile("" : "+m"(to));
  }

  friend x87_extended operator+(x87_extended a, x87_extended b) noexcept {
    return pinned(a.v_ + b.v_);
  }
  friend x87_extended operator-(x87_extended a, x87_extended b) noexcept {
    return pinned(a.v_ - b.v_);
  }
  friend x87_extended operator*(x87_extended a, x87_extended b) noexcept {
    return pinned(a.v_ * b.v_);
  }
  friend x87_extended operator/(x87_extended a, x87_extended b) noexcept {
    return pinned(a.v_ / b.v_);
  }
  friend x87_extended operator-(x87_extended a) noexcept { return pinned(-a.v_); }
  friend x87_extended abs(x87_extended a) noexcept { return pinned(__builtin_fabsl(a.v_)); }

  friend bool operator<(x87_extended a, x87_extended b) noexcept { return settled(a.v_ < b.v_); }
  friend bool operator>(x87_extended a, x87_extended b) noexcept { return settled(a.v_ > b.v_); }
  friend bool operator<=(x87_extended a, x87_extended b) noexcept { return settled(a.v_ <= b.v_); }
  friend bool operator>=(x87_extended a, x87_extended b) noexcept { return settled(a.v_ >= b.v_); }
  friend bool operator==(x87_extended a, x87_extended b) noexcept { return settled(a.v_ == b.v_); }
  friend bool operator!=(x87_extended a, x87_extended b) noexcept { return settled(a.v_ != b.v_); }

  // The status word's flags among mask (fnstsw) and all of them cleared (fnclex).
  static unsigned test_flags(unsigned mask) noexcept {
    std::uint16_t sw;
    asm volatile("fnstsw %0" : "=m"(sw));
    return sw & mask;
  }
  static void clear_flags() noexcept { asm volatile("fnclex"); }
  // Delivers a pending unmasked exception here (fwait).
  static void wait() noexcept { asm volatile("fwait" ::: "memory"); }
  // Says that the floats in memory may have changed, so that the operations after it read them
  // afresh as float operands (fmul m32) instead of holding them as extended values on the
  // eight-register stack, where they would be spilled and reloaded at 80 bits.
  template <std::size_t N> static void reread(float (&floats)[N]) noexcept {
    asm volatile("" : "+m"(floats));
  }
  // No unchecked chains on the x87: its operations are their own hot paths.
  static constexpr bool unchecked_chains = false;

private:
  // A comparison's result, so that the fcomi (and what it raises) happens here.
  static bool settled(bool r) noexcept {
    asm volatile("" : "+r"(r));
    return r;
  }
  static x87_extended pinned(long double r) noexcept {
    asm volatile("" : "+t"(r));
    return x87_extended(r);
  }

  long double v_;
};

} // namespace tavrim

#endif
