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
//     - x87: the control word unmasks the three kinds and a SIGFPE action stops the run. The
//       x87 delivers an unmasked exception at its next waiting instruction; the computing code
//       waits (extended::wait) right after each operation whose fault must stop the run before
//       anything else happens. The reason is read from the x87 status word saved with the
//       signal (the signal context, this build's only use of it).
//     - software: the type's own trap (set_traps): the operation that raises one of the three
//       calls report_float_fault before it returns. No signal is involved.
//  2. The reason is the first raised kind in table order, which is the order of the flag bits:
//     invalid "Domain", denormal "Denormal", division by zero "Divide by 0", overflow
//     "Overflow", underflow "Underflow", inexact "Partial loss of precision". One operation
//     raises at most one of the three trapped kinds, and the computing code writes one
//     operation a statement, so the kind named is that of the first faulting operation.
//  3. The action only calls write(), fstat(), ftruncate(), clock_gettime(), setitimer(),
//     sigaction(), sigprocmask() and _exit(): on the x87 it runs inside the signal handler; so
//     do the stops on signals from outside.
//
// Example: setup_float_environment(); register_fault_outputs(&table, &console);
#pragma once

#include <cstdint>

namespace tavrim {

class output_stream;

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

// Ignores SIGPIPE and SIGXFSZ (their causes are write errors), and makes every signal that
// would end the process from outside (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,
// SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, the real-time signals; those
// the run was started to ignore stay ignored) a stop: it writes out what the run has finished,
// the table's whole lines first, says "tavrim: interrupted by SIGINT; tavrim.out holds the
// lines of the first N stars" on standard error, and ends the process by that same signal.
// Every stop, this one and the fault stop, is bounded in time: its writes wait 2 s in all
// (stop_wait_seconds), each one at most a 10 ms tick after that, whatever the table, standard
// output or standard error do; a second stop signal ends the waiting at once.
void setup_stop_signals() noexcept;

// The streams that a stop writes out first; either may be null. table_fd is the table's file,
// which a failed write cuts back to its last whole line; -1 once the file is closed (the
// table's counts stay readable).
void register_fault_outputs(output_stream *table, output_stream *console,
                            int table_fd = -1) noexcept;

// After a failed write of the table: cuts a regular file back to its last whole line (once)
// and returns how many lines it holds. Without a failure: the lines written so far.
std::uint64_t settle_table() noexcept;
// When the table has failed: settles it and reports "tavrim: error writing tavrim.out:
// <reason>; it holds the lines of the first N stars" (the count only for a regular file).
void report_table_failure() noexcept;
// What every stop does first: writes out the table's whole lines and the console text, then
// reports a table that failed. Returns the lines the table holds.
std::uint64_t write_out_finished() noexcept;

[[noreturn]] void report_float_fault(float_fault kind) noexcept;

} // namespace tavrim
