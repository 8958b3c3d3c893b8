// extended.h - the extended format (sign, 15-bit biased exponent, 64-bit significand with an
// explicit integer bit) as a type of the project's own, with the x87's arithmetic and flags.
//
// Given: extended values, built from floats, doubles, 64-bit integers or a raw view.
// Returns: sums, differences, products and quotients rounded to nearest, ties to even, at 64
// bits; floats, doubles and 64-bit integers rounded the same way; the sticky flags of invalid
// operation, division by zero, overflow and underflow.
//
// Two implementations of one interface:
//   x87_extended       long double on the x87 (x86-64 only): what the hardware does
//                      (extended_x87.h).
//   software_extended  portable C++17 on 64-bit integers, bit for bit and flag for flag the x87
//                      (extended_software.h).
// `extended` is the one the build chose (TAVRIM_EXTENDED_X87 or TAVRIM_EXTENDED_SOFTWARE);
// software_extended exists in every build. Both offer, with the same meaning:
//   from_raw(r), raw(), set_raw(r)          the 80 bits (extended_format.h), as they are
//   from_float, from_double, from_int64,    exact (fld, fild); a signalling NaN raises invalid
//   from_uint64                             and comes out quieted; the integer 0 is +0
//   to_float(), to_double()                 rounded to nearest even (fst): overflow beyond the
//                                           largest finite value, underflow on an inexact tiny
//                                           result, a NaN keeps its sign and the top of its
//                                           payload and is quieted (invalid if signalling)
//   to_int64()                              rounded to nearest even (fistp); a NaN, an infinity
//                                           or a value outside the range raises invalid and
//                                           gives the integer indefinite, INT64_MIN
//   store_to(float &to)                     to_float() stored into to, the store happening there
//   + - * /, unary -, abs                   the operations; - and abs change the sign alone (fchs,
//                                           fabs): no flag, even for a signalling NaN
//   < <= > >= == !=                         the comparisons (note 5)
//   multiply_floats(a, b)                   from_float(a) * from_float(b)
//   divide_by_float(x, b)                   x / from_float(b), b a float or a float_divisor
//   float_divisor(b)                        a float divisor held for many quotients (the type's
//                                           own way of dividing by it fast); from an lvalue
//   sum_of_products(a1, b1, a2, b2)         multiply_floats(a1, b1) + multiply_floats(a2, b2)
//   sum_of_products(a1, b1, ..., a3, b3)    that sum + multiply_floats(a3, b3)
//   test_flags(mask), clear_flags()         the raised flags among mask; all of them lowered
//   wait()                                  where a pending x87 trap is delivered
//   reread(floats)                          the operations after it read these floats afresh
//                                           from memory, as operands (an x87 register trick;
//                                           nothing in software)
// each with the same value and the same flags on both (the shortcuts as the general operations
// they stand for). Beyond it the x87 type converts from and to long double, and the software
// type has its own trap (set_traps) and its unchecked chains (unchecked_chains says which type
// has them; extended_software.h).
//
// Notes:
//  1. The x87's rules are kept: two NaNs give the quiet one, else the larger significand, on a
//     tie the positive one; a NaN operand comes out quieted, with its sign, also as the b of
//     a - b; a signalling NaN operand raises invalid; an invalid operation gives the negative
//     default NaN (0xffff c000000000000000); x + (-x) is +0. Subnormals (exponent 0) are used at
//     their value, and so are pseudo-denormals (exponent 0, integer bit set). Unnormals,
//     pseudo-NaNs and pseudo-infinities (a clear integer bit with a nonzero exponent) are
//     unsupported operands, as on the x87: invalid, and the default NaN.
//  2. Flags: on x87_extended they are the x87 status word (fnstsw, fnclex), so they are raised
//     only where the control word masks the exception; unmasked, the x87 traps at the next x87
//     instruction or at wait(). On software_extended they are a word of the calling thread;
//     set_traps(mask, handler) makes the operation that raises a flag in mask call the handler
//     (with the flags raised) before it returns, the software's trap.
//  3. Underflow is raised as the x87 raises it with the exception masked: a tiny result that is
//     inexact. Inexact and the x87's denormal-operand flag are not kept.
//  4. Only rounding to nearest at 64-bit precision is modelled: the control word's rounding and
//     precision fields are never changed by the run.
//  5. Relational comparisons (<, <=, >, >=) raise invalid on any NaN; == and != only on a
//     signalling one (fcomi and fucomi).
//  6. Each operation is one function call: the caller writes one operation per statement, so
//     that the order of the operations, and so which one raises a flag first, is the code's.
//     The machine's tricks are the type's own: the code that computes has no #if.
//  7. A default-initialised value is indeterminate, as a double's; extended() is +0.
//
// Example: auto p = extended::from_float(a) * extended::from_float(b); float f = p.to_float();
#pragma once

#include "kinematics/extended_format.h"
#include "kinematics/extended_software.h"
#include "kinematics/extended_x87.h"

namespace tavrim {

#if defined(TAVRIM_EXTENDED_X87)
using extended = x87_extended;
#elif defined(TAVRIM_EXTENDED_SOFTWARE)
using extended = software_extended;
#else
#error "TAVRIM_EXTENDED_X87 or TAVRIM_EXTENDED_SOFTWARE must be defined"
#endif

} // namespace tavrim
