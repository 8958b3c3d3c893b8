// float_environment.h - the floating-point environment of a run and its fault stop.
//
// setup_float_environment: establishes, for the whole process, evaluation in the extended format
// (64-bit significand), rounding to nearest (ties to even), and traps on invalid operation,
// division by zero and overflow (denormal operand, underflow and inexact pass silently). Called
// once, before main prints anything.
// report_float_fault: the action on a trapped exception of the given kind: writes out what the
// run has already produced (every whole line of the velocity table, all the console text), then
// "Floating point error: <reason>.\r\n" and "Abnormal program termination\r\n" on standard error,
// and ends the process with exit status 3. Never returns.
//
// Notes:
//  1. The trap comes at the faulting operation, before anything else happens, on both
//     implementations of the extended type (extended.h):
//     - x87: the control word unmasks the three kinds and the system's trap (a SIGFPE action;
//       on Windows a vectored exception handler, platform.h) stops the run. The x87 delivers
//       an unmasked exception at its next waiting instruction; the computing code waits
//       (extended::wait) right after each operation whose fault must stop the run before
//       anything else happens. The reason is read from the x87 status and control words saved
//       with the signal or the exception.
//     - software: the type's own trap (set_traps): the operation that raises one of the three
//       calls report_float_fault before it returns. No signal is involved.
//  2. The reason is the first raised kind in table order, which is the order of the flag bits:
//     invalid "Domain", denormal "Denormal", division by zero "Divide by 0", overflow
//     "Overflow", underflow "Underflow", inexact "Partial loss of precision". One operation
//     raises at most one of the three trapped kinds, and the computing code writes one
//     operation a statement, so the kind named is that of the first faulting operation.
//  3. The action is a stop (stop.h): bounded in time, written out without allocating, with
//     only the calls that a signal handler may make; on the x87 it runs inside the signal
//     handler (on Windows the exception handler).
//
// Example: setup_float_environment(); register_fault_outputs(&table, &console); // stop.h
#pragma once

namespace tavrim {

enum class float_fault : int {
  invalid = 0,
  denormal = 1,
  divide_by_zero = 2,
  overflow = 3,
  underflow = 4,
  inexact = 5,
};

inline constexpr int fault_exit_status = 3;

const char *fault_reason(float_fault kind) noexcept;

// The first kind, in table order, whose bit is set in the given exception bits (the x87 status
// word's bits 0 to 5, IE, DE, ZE, OE, UE, PE, as the extended type's flags are); invalid when
// none is.
float_fault fault_from_flags(unsigned bits) noexcept;

void setup_float_environment() noexcept;

// For a thread that computes ahead of the run (pipeline.h): the same evaluation and rounding,
// every exception masked, so that an operation that would stop the run only raises its flag
// (extended::test_flags) and the thread goes on. For the calling thread alone.
void setup_worker_float_environment() noexcept;

[[noreturn]] void report_float_fault(float_fault kind) noexcept;

} // namespace tavrim
